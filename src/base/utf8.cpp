/*
 * UTF-8 helpers built on Decode, which reads one code point and its byte length. Decode consumes a
 * single byte on any invalid or truncated sequence, so every loop over a string advances and
 * decoding picks up again at the next byte. Append and FromCodePoints go the other way and replace
 * values that cannot be encoded with U+FFFD.
 */
#include "base/utf8.hpp"

#include <locale.h>
#include <wctype.h>
#include <algorithm>
#include <clocale>
#include <cwctype>

namespace tw::utf8 {

std::pair<int32_t, size_t> Decode(std::string_view s) {
  // Empty input gives length 0, so loops must check the remaining size before calling Decode.
  if (s.empty()) return {-1, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  size_t len;
  int32_t cp;
  int32_t min;
  // Lead bytes 0xC0 and 0xC1 are left out because they only begin overlong two-byte forms. Bytes
  // from 0xF5 up would give values above 0x10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  // A truncated sequence consumes one byte, like any other invalid lead.
  if (s.size() < len) return {-1, 1};
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {-1, 1};
    // For E2 80 A8: cp starts at 2, becomes (2<<6)|0 = 0x80, then (0x80<<6)|0x28 = 0x2028.
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // min rejects overlong forms; for example, E0 80 80 decodes to 0, which is below 0x800. UTF-16
  // surrogates are rejected here too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, len};
}

void Append(std::string& out, int32_t cp) {
  // Negative, out-of-range and surrogate values are written as U+FFFD rather than as bytes that
  // would not decode.
  if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t Count(std::string_view s) {
  size_t n = 0;
  // Each step adds at least one byte, because Decode never returns length 0 for non-empty input.
  for (size_t i = 0; i < s.size(); ++n) i += Decode(s.substr(i)).second;
  return n;
}

bool Valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = Decode(s.substr(i));
    if (cp < 0) return false;
    i += len;
  }
  return true;
}

bool IsSpace(int32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

int32_t ToLower(int32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  // glibc's C.UTF-8 locale carries the full Unicode case tables; without it only ASCII
  // is folded.
  static const locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (utf8Locale == locale_t(0)) return cp;
  return static_cast<int32_t>(towlower_l(static_cast<wint_t>(cp), utf8Locale));
}

std::u32string CodePoints(std::string_view s) {
  std::u32string out;
  // The byte count is an upper bound on the number of code points.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = Decode(s.substr(i));
    out.push_back(cp < 0 ? U'\uFFFD' : static_cast<char32_t>(cp));
    i += n;
  }
  return out;
}

std::string FromCodePoints(std::u32string_view cps) {
  std::string out;
  // The count is only a lower bound on the output bytes, since a code point can take up to four.
  out.reserve(cps.size());
  for (char32_t cp : cps) Append(out, static_cast<int32_t>(cp));
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  // Starting with start > end means text with no non-space code point yields an empty view.
  // Invalid bytes decode to -1, which IsSpace rejects, so they count as content and are kept.
  size_t start = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = Decode(s.substr(i));
    if (!IsSpace(cp)) {
      start = std::min(start, i);
      end = i + n;
    }
    i += n;
  }
  return start < end ? s.substr(start, end - start) : std::string_view();
}

bool IsPrint(int32_t cp) {
  // This excludes C0 controls, DEL, the C1 controls, no-break space U+00A0 and the soft hyphen.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) return false;
  if (cp == 0x20) return true;
  // Unicode spaces other than U+0020 are not printable.
  if (IsSpace(cp)) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp >= 0x200B && cp <= 0x200F) return false;  // zero-width and direction marks
  if (cp >= 0x202A && cp <= 0x202E) return false;
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  if (cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB)) return false;
  // This matches U+FFFE, U+FFFF, U+1FFFE and so on, in every plane.
  if ((cp & 0xFFFE) == 0xFFFE) return false;       // noncharacters at the end of each plane
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
  // Planes 15 and 16 are the supplementary private-use planes.
  if (cp >= 0xF0000) return false;
  return cp <= 0x10FFFF;
}

}  // namespace tw::utf8
