/*
 * Implements a printf-like formatter over an array of type-tagged FmtArg values. formatList walks
 * the format once, passing each verb's argument to appendVerb, which dispatches on verb and kind
 * and falls back to appendPlain. SprintfList ignores %w, while ErrorfList records the first error
 * argument consumed by %w and returns an Error that wraps it. A verb with no argument left prints
 * a MISSING marker instead of failing. Quote builds the escaped, double-quoted form used by %q.
 */
#include "base/format.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/utf8.hpp"

namespace tw {
namespace {

void appendHex(std::string& out, std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
}

void appendPlain(std::string& out, const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::Kind::None:
      out += "%!v(MISSING)";
      break;
    case FmtArg::Kind::Text:
      out += a.text;
      break;
    case FmtArg::Kind::Signed:
      out += fmt::format("{}", a.i);
      break;
    case FmtArg::Kind::Unsigned:
      out += fmt::format("{}", a.u);
      break;
    case FmtArg::Kind::Float:
      out += fmt::format("{}", a.f);
      break;
    case FmtArg::Kind::Bool:
      // A Bool is stored in the integer field, and any nonzero value prints as true.
      out += a.i ? "true" : "false";
      break;
    case FmtArg::Kind::Err:
      // Only the error's own message is printed; for a wrapped error that message already includes
      // the cause text.
      out += a.err->message();
      break;
  }
}

void appendVerb(std::string& out, char verb, const FmtArg& a) {
  // A missing argument names its verb: "%s" with no arguments prints "%!s(MISSING)".
  if (a.kind == FmtArg::Kind::None) {
    out += "%!";
    out.push_back(verb);
    out += "(MISSING)";
    return;
  }
  switch (verb) {
    // %q quotes text and error messages; any other kind prints plain.
    case 'q':
      if (a.kind == FmtArg::Kind::Text) {
        out += Quote(a.text);
      } else if (a.kind == FmtArg::Kind::Err) {
        out += Quote(a.err->message());
      } else {
        appendPlain(out, a);
      }
      return;
    // %x on text writes two hex digits per byte ("\x01\xab" gives "01ab"); integers print in
    // lowercase hex, other kinds print plain.
    case 'x':
      if (a.kind == FmtArg::Kind::Text) {
        appendHex(out, a.text);
      } else if (a.kind == FmtArg::Kind::Signed) {
        out += fmt::format("{:x}", a.i);
      } else if (a.kind == FmtArg::Kind::Unsigned) {
        out += fmt::format("{:x}", a.u);
      } else {
        appendPlain(out, a);
      }
      return;
    // Any other verb, including an unknown one, prints plain and still uses up an argument.
    default:  // s d v w T
      appendPlain(out, a);
  }
}

// Walks the format once; calls onWrap with the argument consumed by %w.
template <class OnWrap>
std::string formatList(const char* format, const FmtArg* args, size_t n, OnWrap onWrap) {
  std::string out;
  size_t next = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    char verb = *++p;
    // A '%' at the very end prints %!(NOVERB) and stops, because p now points at the terminator
    // and the loop's ++p would run past it.
    if (verb == '\0') {
      out += "%!(NOVERB)";
      break;
    }
    // "%%" prints one '%' and uses up no argument.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    // Beyond the n given arguments, verbs read this shared default instead of reading past the
    // array.
    static const FmtArg missing;
    const FmtArg& a = next < n ? args[next] : missing;
    // next keeps advancing past n, so every later verb also gets the default.
    ++next;
    // The %w argument is reported before it is printed; %w still writes the argument's text.
    if (verb == 'w') onWrap(a);
    appendVerb(out, verb, a);
  }
  return out;
}

}  // namespace

std::string SprintfList(const char* format, const FmtArg* args, size_t n) {
  return formatList(format, args, n, [](const FmtArg&) {});
}

namespace internal {
Error ErrorfList(const char* format, const FmtArg* args, size_t n) {
  const Error* cause = nullptr;
  std::string text = formatList(format, args, n, [&](const FmtArg& a) {
    // Only the first error argument given to %w becomes the cause; later errors, and non-error %w
    // arguments, add text only.
    if (a.kind == FmtArg::Kind::Err && cause == nullptr) cause = a.err;
  });
  // The cause is copied into the new error, whose message already contains the cause's text.
  if (cause) return Error::Wrapped(std::move(text), *cause);
  return Error::New(std::move(text));
}
}  // namespace internal

std::string Quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    // ASCII gets named escapes for common control characters and \xNN for other controls and DEL;
    // all else is copied.
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    auto [cp, len] = utf8::Decode(s.substr(i));
    // An invalid UTF-8 sequence escapes just its first byte and resumes at the next one, so "\xff"
    // prints as \xff.
    if (cp < 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (utf8::IsPrint(cp)) {
      out.append(s.substr(i, len));
    } else if (cp < 0x10000) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out += fmt::format("\\U{:08x}", cp);
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace tw
