// Small helpers for answering: JSON bodies and the {"error": message} convention.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "http/request.hpp"

namespace tw::http {

// Writes `json` (already serialised) with Content-Type application/json.
void WriteJSONText(ResponseWriter& w, int status, std::string_view json);
// Serialises with <, >, & escaped as the node's JSON answers do.
void WriteJSON(ResponseWriter& w, int status, const nlohmann::json& body);
void WriteJSON(ResponseWriter& w, int status, const nlohmann::ordered_json& body);
// {"error": message}
void WriteError(ResponseWriter& w, int status, std::string_view message);

}  // namespace tw::http
