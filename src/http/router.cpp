/*
 * Routes requests through a path trie. Handle adds each route's segments under the root, and a ':'
 * segment becomes the node's single parameter child; Find walks the request path, trying a static
 * child first and backing off to the parameter child. When nothing matches, Find retries the path
 * with its trailing slash added or removed and answers with a redirect if that form matches, or
 * with the fallback if not. Serve copies the match into the Request and runs the global
 * middleware, then the route's chain, then its handler. Routes are owned by routes_, and nodes
 * hold raw pointers to them.
 */
#include "http/router.hpp"

#include <map>

#include "http/response.hpp"

namespace tw::http {

// One trie per method: static children tried before the ":param" child.
struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>> statics;
  std::unique_ptr<Node> param;
  std::string paramName;
  std::map<std::string, const Route*> routes;  // by method
};

namespace {

// Drops one leading '/' and splits on every other one, keeping empty segments: "/" gives {""},
// "/a/" gives {"a", ""}, and "" gives {""}. This is why "/a/" and "/a" end on different nodes.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  while (true) {
    size_t slash = path.find('/', i);
    parts.push_back(path.substr(i, slash == std::string::npos ? std::string::npos : slash - i));
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  return parts;
}

// Runs the global layers, then the route's own, then the handler, without copying either.
// Each layer's `next` captures only the chain and a position, small enough for
// std::function to hold without allocating.
struct Chain {
  const std::vector<Middleware>& global;
  const std::vector<Middleware>& route;
  const Handler& handler;
  ResponseWriter& w;
  Request& r;
};

// Index i counts across both lists: below global.size() it picks a global layer, after that a
// route layer, and past both the handler. A layer that never calls next ends the chain there. Each
// next holds a reference to c, so it is only valid while Serve is still running.
void runChain(const Chain& c, size_t i) {
  if (i < c.global.size()) {
    c.global[i](c.w, c.r, [&c, i] { runChain(c, i + 1); });
    return;
  }
  size_t j = i - c.global.size();
  if (j < c.route.size()) {
    c.route[j](c.w, c.r, [&c, i] { runChain(c, i + 1); });
    return;
  }
  c.handler(c.w, c.r);
}

}  // namespace

Router::Router() : root_(std::make_unique<Node>()) {
  // Until Fallback is called, unmatched paths answer 404 with the JSON error body.
  fallback_.handler = [](ResponseWriter& w, Request&) { WriteError(w, 404, "not found"); };
}
Router::~Router() = default;

void Router::Use(Middleware m) { global_.push_back(std::move(m)); }

Router::Group Router::Root() { return Group(this, "", {}); }

void Router::Fallback(Handler h, RouteOptions options) {
  fallback_.handler = std::move(h);
  fallback_.options = options;
}

Router::Group& Router::Group::Use(Middleware m) {
  middleware_.push_back(std::move(m));
  return *this;
}

// The subgroup gets a copy of the parent's middleware as it stands now, so layers added to the
// parent later do not reach it.
Router::Group Router::Group::Sub(const std::string& prefix) const {
  return Group(router_, prefix_ + prefix, middleware_);
}

void Router::Group::Handle(const std::string& method, const std::string& pattern, Handler h, RouteOptions options,
                           std::vector<Middleware> guards) {
  auto route = std::make_unique<Route>();
  route->method = method;
  route->pattern = prefix_ + pattern;
  route->options = options;
  // The group's middleware is copied when the route is registered, so a later Use on the group
  // leaves routes added earlier unchanged.
  route->chain = middleware_;
  for (auto& g : guards) route->chain.push_back(std::move(g));
  route->handler = std::move(h);

  Node* node = router_->root_.get();
  for (const std::string& seg : splitPath(route->pattern)) {
    if (!seg.empty() && seg[0] == ':') {
      // Only the first pattern that places a parameter at this position names it. A later pattern
      // with another name there, such as /u/:id and then /u/:name/x, still fills params under
      // "id".
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->paramName = seg.substr(1);
      }
      node = node->param.get();
    } else {
      auto& child = node->statics[seg];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  // Registering the same method and pattern again points the node at the newer route; the older
  // Route stays owned in routes_.
  node->routes[method] = route.get();
  router_->routes_.push_back(std::move(route));
}

const Router::Route* Router::lookup(const std::string& method, const std::string& path,
                                    std::map<std::string, std::string>& params) const {
  std::vector<std::string> parts = splitPath(path);
  // Depth-first: the static child is tried first, and the parameter child only when the static
  // subtree has no route for this method, so "/users/me" beats "/users/:id". params is written
  // only on the way back up a successful path, so a failed parameter branch leaves no entries, and
  // an empty segment never binds a parameter.
  std::function<const Route*(const Node*, size_t)> walk = [&](const Node* node, size_t i) -> const Route* {
    if (i == parts.size()) {
      auto it = node->routes.find(method);
      return it == node->routes.end() ? nullptr : it->second;
    }
    auto s = node->statics.find(parts[i]);
    if (s != node->statics.end()) {
      if (const Route* r = walk(s->second.get(), i + 1)) return r;
    }
    if (node->param && !parts[i].empty()) {
      if (const Route* r = walk(node->param.get(), i + 1)) {
        params[node->paramName] = parts[i];
        return r;
      }
    }
    return nullptr;
  };
  // Paths that do not begin with '/' never match, so Find goes on to the slash check and then the
  // fallback.
  if (path.empty() || path[0] != '/') return nullptr;
  return walk(root_.get(), 0);
}

Router::Match Router::Find(const std::string& method, const std::string& path) const {
  Match m;
  if (const Route* r = lookup(method, path, m.params)) {
    m.route = r;
    return m;
  }
  m.params.clear();
  // A bare "/" has no toggled form. Otherwise "/a/" is retried as "/a" and "/a" as "/a/", for the
  // same method.
  if (path.size() > 1) {
    std::string other = path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
    std::map<std::string, std::string> ignored;
    if (lookup(method, other, ignored)) {
      m.redirectTo = other;
      m.route = &redirect_;
      return m;
    }
  }
  m.route = &fallback_;
  return m;
}

void Router::Serve(ResponseWriter& w, Request& r, const Match& m) const {
  r.params = m.params;
  // Redirects and the fallback expose an empty pattern.
  r.pattern = m.route == &fallback_ || m.route == &redirect_ ? "" : m.route->pattern;
  if (!m.redirectTo.empty()) {
    std::string location = m.redirectTo;
    if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
    // GET answers 301; other methods answer 307, which keeps the method and body when the client
    // repeats the request.
    int status = r.method == "GET" ? 301 : 307;
    Handler redirect = [location, status](ResponseWriter& w, Request&) {
      w.Header().Set("Location", location);
      w.WriteHeader(status);
    };
    // The redirect still runs through the global layers and redirect_'s chain, so middleware sees
    // it like any other answer.
    runChain(Chain{global_, m.route->chain, redirect, w, r}, 0);
    return;
  }
  runChain(Chain{global_, m.route->chain, m.route->handler, w, r}, 0);
}

}  // namespace tw::http
