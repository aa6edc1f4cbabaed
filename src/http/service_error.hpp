// Answering a handler's error: each handler module keeps one table from its sentinels to a
// status and a text, and hands every failure to WriteServiceError.
#pragma once

#include <span>
#include <string_view>

#include "base/error.hpp"
#include "http/request.hpp"

namespace tw::http {

struct ErrorRule {
  const Sentinel* kind;
  int status;
  // The body's message; nullptr answers the error's own full text (its wrapping included).
  const char* text = nullptr;
  // With no `text`: answer only the reason an error wrapped as "%w: reason" around `kind`
  // gives, leaving out the sentinel's own text.
  bool reasonOnly = false;
};

// The text after "<kind's text>: " in the error that wraps `kind` directly; the error's
// full text when no wrap of that form is found.
std::string ReasonOf(const Error& err, const Sentinel& kind);

// Answers {"error": text} with the first rule whose kind `err` is, looking through every
// wrap. An error that no rule names is a fault, not the client's: it is logged as
// "<module>: internal error: <err>" and answered 500 with `internalText`, never with its own text.
void WriteServiceError(ResponseWriter& w, const Error& err, std::span<const ErrorRule> rules, std::string_view module,
                       std::string_view internalText = "internal error");

}  // namespace tw::http
