#include "http/service_error.hpp"

#include "base/log.hpp"
#include "http/response.hpp"

namespace tw::http {

void WriteServiceError(ResponseWriter& w, const Error& err, std::span<const ErrorRule> rules, std::string_view module,
                       std::string_view internalText) {
  for (const ErrorRule& rule : rules) {
    if (!Is(err, *rule.kind)) continue;
    return WriteError(w, rule.status, rule.text ? std::string_view(rule.text) : std::string_view(err.message()));
  }
  log::Printf("%s: internal error: %v", module, err);
  WriteError(w, 500, internalText);
}

}  // namespace tw::http
