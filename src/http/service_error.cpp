/*
 * Turns a handler's failure into an HTTP answer: rules are tried in table order, the first whose
 * sentinel the error wraps sets status and body, and an unmatched error is logged and answered
 * 500.
 */
#include "http/service_error.hpp"

#include "base/log.hpp"
#include "http/response.hpp"

namespace tw::http {

std::string ReasonOf(const Error& err, const Sentinel& kind) {
  const std::string prefix = std::string(kind.text) + ": ";
  // Each step inspects a wrapper whose direct cause is the sentinel, because that wrapper's
  // message holds the "kind: reason" text.
  for (const Error* e = &err; e->cause() != nullptr; e = e->cause()) {
    if (e->cause()->kind() == &kind && e->message().starts_with(prefix)) return e->message().substr(prefix.size());
  }
  return err.message();
}

void WriteServiceError(ResponseWriter& w, const Error& err, std::span<const ErrorRule> rules, std::string_view module,
                       std::string_view internalText) {
  for (const ErrorRule& rule : rules) {
    if (!Is(err, *rule.kind)) continue;
    if (rule.text) return WriteError(w, rule.status, rule.text);
    if (rule.reasonOnly) return WriteError(w, rule.status, ReasonOf(err, *rule.kind));
    return WriteError(w, rule.status, err.message());
  }
  log::Printf("%s: internal error: %v", module, err);
  WriteError(w, 500, internalText);
}

}  // namespace tw::http
