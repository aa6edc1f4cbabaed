// Routes: groups with ordered middleware, patterns with ":name" segments, a fallback for
// everything unmatched (any method), and the trailing-slash redirect (301 for GET, 307
// otherwise). A wrong method is not a 405: it falls to the fallback. Built once at start,
// then only read, so lookups need no lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/request.hpp"

namespace tw::http {

// Where a handler runs. Inline handlers run on an I/O thread and must be short (a few
// SQLite statements, JSON). Blocking handlers (bcrypt, image variants, remote storage)
// run on the worker pool while the connection waits. Stream handlers are long-lived or
// move large bodies (server-sent events, uploads, downloads) and run on the stream pool;
// their Flush sends at once.
enum class Mode { Inline, Blocking, Stream };

inline constexpr size_t kDefaultMaxBody = 1 << 20;

struct RouteOptions {
  Mode mode = Mode::Inline;
  // The body is handed over through Request::bodyReader instead of Request::body.
  bool streamBody = false;
  // A buffered body longer than this is answered 413; a streamed one fails to read.
  size_t maxBody = kDefaultMaxBody;
};

using Next = std::function<void()>;
// A member function of a handler object as a route's handler; the object outlives the router.
template <class H>
Handler Bind(H* target, void (H::*method)(ResponseWriter&, Request&)) {
  return [target, method](ResponseWriter& w, Request& r) { (target->*method)(w, r); };
}

// Middleware either calls next() to pass the request on or answers and returns.
using Middleware = std::function<void(ResponseWriter&, Request&, const Next&)>;

class Router {
 public:
  struct Route {
    std::string method;
    std::string pattern;
    RouteOptions options;
    std::vector<Middleware> chain;  // outermost first, then the handler
    Handler handler;
  };

  class Group {
   public:
    // Appends middleware for routes registered on this group afterwards.
    Group& Use(Middleware m);
    // A group below this one: its prefix appended, its middleware after this group's.
    Group Sub(const std::string& prefix) const;
    void Handle(const std::string& method, const std::string& pattern, Handler h, RouteOptions options = {},
                std::vector<Middleware> guards = {});
    void GET(const std::string& p, Handler h, RouteOptions o = {}, std::vector<Middleware> g = {}) {
      Handle("GET", p, std::move(h), o, std::move(g));
    }
    void POST(const std::string& p, Handler h, RouteOptions o = {}, std::vector<Middleware> g = {}) {
      Handle("POST", p, std::move(h), o, std::move(g));
    }
    void PUT(const std::string& p, Handler h, RouteOptions o = {}, std::vector<Middleware> g = {}) {
      Handle("PUT", p, std::move(h), o, std::move(g));
    }
    void PATCH(const std::string& p, Handler h, RouteOptions o = {}, std::vector<Middleware> g = {}) {
      Handle("PATCH", p, std::move(h), o, std::move(g));
    }
    void DELETE(const std::string& p, Handler h, RouteOptions o = {}, std::vector<Middleware> g = {}) {
      Handle("DELETE", p, std::move(h), o, std::move(g));
    }

   private:
    friend class Router;
    Group(Router* r, std::string prefix, std::vector<Middleware> mw)
        : router_(r), prefix_(std::move(prefix)), middleware_(std::move(mw)) {}
    Router* router_;
    std::string prefix_;
    std::vector<Middleware> middleware_;
  };

  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Layers every request passes, the fallback and redirects included. Add them before
  // registering routes.
  void Use(Middleware m);
  Group Root();
  void Fallback(Handler h, RouteOptions options = {});

  struct Match {
    const Route* route = nullptr;  // the route, or the fallback
    std::map<std::string, std::string> params;
    std::string redirectTo;  // non-empty: answer with a redirect here instead
  };
  Match Find(const std::string& method, const std::string& path) const;

  // Runs the matched route's chain (or the redirect) for the request.
  void Serve(ResponseWriter& w, Request& r, const Match& m) const;

  const std::vector<std::unique_ptr<Route>>& Routes() const { return routes_; }

 private:
  struct Node;
  const Route* lookup(const std::string& method, const std::string& path,
                      std::map<std::string, std::string>& params) const;

  std::vector<Middleware> global_;
  std::vector<std::unique_ptr<Route>> routes_;
  std::unique_ptr<Node> root_;
  Route fallback_;
  Route redirect_;
};

}  // namespace tw::http
