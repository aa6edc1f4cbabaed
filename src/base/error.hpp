// Errors as values: a fixed kind (a Sentinel), a message, and the error it wraps.
// Errors never cross a module boundary as exceptions.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tw {

// A fixed error of a module, recognised through any wrapping with Is().
// Declare as `inline const Sentinel ErrX{"text"};` so its address identifies it.
struct Sentinel {
  const char* text;
};

class [[nodiscard]] Error {
 public:
  // An error of the given kind whose text is the sentinel's text.
  Error(const Sentinel& kind) : kind_(&kind), message_(kind.text) {}  // NOLINT: implicit on purpose

  // An error with no kind.
  static Error New(std::string message) { return Error(nullptr, std::move(message), nullptr); }

  // An error of the given kind with its own text (the sentinel's text is not used).
  static Error WithKind(const Sentinel& kind, std::string message) { return Error(&kind, std::move(message), nullptr); }

  // `message` is the full text (the format with the cause already filled in).
  static Error Wrapped(std::string message, Error cause) {
    return Error(nullptr, std::move(message), std::make_shared<const Error>(std::move(cause)));
  }

  const std::string& message() const { return message_; }
  const std::string& what() const { return message_; }
  const Sentinel* kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps is of the given kind.
  bool Is(const Sentinel& kind) const;

 private:
  Error(const Sentinel* kind, std::string message, std::shared_ptr<const Error> cause)
      : kind_(kind), message_(std::move(message)), cause_(std::move(cause)) {}

  const Sentinel* kind_;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

inline bool Is(const Error& err, const Sentinel& kind) { return err.Is(kind); }

// std::expected with the attribute it lacks: a dropped Result warns, and the build turns
// that warning into an error. Discard one only with `(void)` and a comment saying why.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

// `return Unexpected(ErrX);` or `return Unexpected(Errorf(...));`
inline std::unexpected<Error> Unexpected(Error e) { return std::unexpected<Error>(std::move(e)); }

// Success of a Result<void>.
inline Result<> Ok() { return {}; }

}  // namespace tw

#include "base/format.hpp"  // IWYU pragma: export

namespace tw {

// Formats like Sprintf; the argument given for %w becomes the wrapped cause.
template <class... Args>
Error Errorf(const char* format, const Args&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg()};
  return internal::ErrorfList(format, list, sizeof...(Args));
}

namespace internal {
inline Error WrapMaybe(Error e) { return e; }
template <class... Args>
Error WrapMaybe(Error e, const char* format, const Args&... args) {
  return Errorf(format, args..., e);
}
}  // namespace internal

}  // namespace tw

#define TW_CONCAT_INNER(a, b) a##b
#define TW_CONCAT(a, b) TW_CONCAT_INNER(a, b)

// TW_TRY(expr) or TW_TRY(expr, "context %s: %w", arg): returns the failure of a Result,
// wrapped with the format when one is given (the error fills the last argument).
#define TW_TRY(expr, ...)                                                                           \
  do {                                                                                              \
    auto&& tw_try_result_ = (expr);                                                                 \
    if (!tw_try_result_)                                                                            \
      return ::std::unexpected<::tw::Error>(                                                        \
          ::tw::internal::WrapMaybe(std::move(tw_try_result_).error() __VA_OPT__(, ) __VA_ARGS__)); \
  } while (0)

// TW_ASSIGN_OR_RETURN(auto x, expr) or with a wrapping format as in TW_TRY.
// Expands into several statements: never use it as the body of an unbraced if or loop.
#define TW_ASSIGN_OR_RETURN(lhs, expr, ...) \
  TW_ASSIGN_OR_RETURN_IMPL(TW_CONCAT(tw_aor_, __LINE__), lhs, expr __VA_OPT__(, ) __VA_ARGS__)
#define TW_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr, ...)                                  \
  auto tmp = (expr);                                                                   \
  if (!tmp)                                                                            \
    return ::std::unexpected<::tw::Error>(                                             \
        ::tw::internal::WrapMaybe(std::move(tmp).error() __VA_OPT__(, ) __VA_ARGS__)); \
  lhs = std::move(*tmp)
