// The OpenAPI 3.1 description of /api/v1, so that scripts can generate their clients.
#pragma once

#include <string_view>

namespace tw::publicapi {

// The document as served at GET /api/v1/openapi.json.
std::string_view OpenAPIDocument();

}  // namespace tw::publicapi
