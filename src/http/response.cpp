/*
 * Writes JSON answers. Every path ends in WriteJSONText, which sets the JSON Content-Type, then
 * the status, then the body, and drops any error from Write.
 */
#include "http/response.hpp"

#include <nlohmann/json.hpp>

#include "base/rawjson.hpp"

namespace tw::http {

void WriteJSONText(ResponseWriter& w, int status, std::string_view json) {
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  // The Content-Type has to be set before this call, because header changes made after the header
  // is written have no effect.
  w.WriteHeader(status);
  (void)w.Write(json);
}

namespace {
template <class J>
void writeDom(ResponseWriter& w, int status, const J& body) {
  // dump() never fails with the replace handler; invalid UTF-8 becomes U+FFFD.
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // When Compact returns an error, the dump text is sent as it is.
  auto escaped = rawjson::Compact(text);
  WriteJSONText(w, status, escaped ? *escaped : text);
}
}  // namespace

void WriteJSON(ResponseWriter& w, int status, const nlohmann::json& body) { writeDom(w, status, body); }
void WriteJSON(ResponseWriter& w, int status, const nlohmann::ordered_json& body) { writeDom(w, status, body); }

void WriteError(ResponseWriter& w, int status, std::string_view message) {
  std::string body = "{\"error\":" + rawjson::EncodeString(message) + "}";
  WriteJSONText(w, status, body);
}

}  // namespace tw::http
