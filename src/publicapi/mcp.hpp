// The Model Context Protocol endpoint of the public API (Streamable HTTP transport, JSON-RPC
// 2.0, answers as single JSON objects, no sessions). Its tools are the /api/v1 routes: each
// call is served by the router as a request to that route carrying the caller's own headers,
// so the key's guard, scope, masking and refusals are exactly those of /api/v1. A read-only
// key is offered only the reading tools.
//
// Thread-safety: the router is set once before serving, then only read; safe for concurrent use.
#pragma once

#include "http/router.hpp"

namespace tw::publicapi {

class MCP {
 public:
  // Adds POST /api/v1/mcp (and a 405 for the methods the transport leaves unused) to `keyed`,
  // a group behind the API-key guard that lets a read-only key POST. Tools are served by
  // `router`, which must hold the /api/v1 routes and outlive the endpoint.
  void Mount(http::Router::Group& keyed, const http::Router& router);

  void Post(http::ResponseWriter& w, http::Request& r);
  void NotAllowed(http::ResponseWriter& w, http::Request& r);

 private:
  const http::Router* router_ = nullptr;
};

}  // namespace tw::publicapi
