// Printf-style formatting with the verbs the node's messages use:
// %s text, %d integer, %v plain value (an error as its text), %q quoted text,
// %w a wrapped error (its text), %x lowercase hex of bytes or an integer, %T a type name
// given as text, %% a percent sign. A missing argument prints "%!v(MISSING)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tw {

class Error;

struct FmtArg {
  enum class Kind { None, Text, Signed, Unsigned, Float, Bool, Err };
  Kind kind = Kind::None;
  std::string_view text;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  const Error* err = nullptr;

  FmtArg() = default;
  FmtArg(std::string_view s) : kind(Kind::Text), text(s) {}      // NOLINT
  FmtArg(const std::string& s) : kind(Kind::Text), text(s) {}    // NOLINT
  FmtArg(const char* s) : kind(Kind::Text), text(s ? s : "") {}  // NOLINT
  FmtArg(bool b) : kind(Kind::Bool), i(b) {}                     // NOLINT
  FmtArg(const Error& e) : kind(Kind::Err), err(&e) {}           // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  FmtArg(T v) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      kind = Kind::Signed;
      i = v;
    } else {
      kind = Kind::Unsigned;
      u = v;
    }
  }
  template <class T>
    requires std::is_floating_point_v<T>
  FmtArg(T v) : kind(Kind::Float), f(v) {}  // NOLINT
};

std::string SprintfList(const char* format, const FmtArg* args, size_t n);

template <class... Args>
std::string Sprintf(const char* format, const Args&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg()};
  return SprintfList(format, list, sizeof...(Args));
}

// Go's %q: double quotes, backslash escapes for quotes, backslashes, control and
// non-printable characters and invalid UTF-8; printable Unicode kept as it is.
std::string Quote(std::string_view s);

namespace internal {
Error ErrorfList(const char* format, const FmtArg* args, size_t n);
}

}  // namespace tw
