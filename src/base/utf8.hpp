// Small UTF-8 helpers: decoding one code point, counting characters, printability.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tw::utf8 {

// The code point at the start of s and its length in bytes; {-1, 1} for an invalid or
// truncated sequence (overlong forms and surrogates are invalid).
std::pair<int32_t, size_t> Decode(std::string_view s);

// Appends the UTF-8 encoding of a code point.
void Append(std::string& out, int32_t cp);

// Number of code points; each invalid byte counts as one.
size_t Count(std::string_view s);

bool Valid(std::string_view s);

// Roughly Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space; not controls, format characters, separators other than U+0020, surrogates.
bool IsPrint(int32_t cp);

// Unicode white space (the White_Space property).
bool IsSpace(int32_t cp);

// The simple lowercase mapping of a code point (the same code point when it has none).
int32_t ToLower(int32_t cp);

// The code points of s; each invalid byte becomes U+FFFD.
std::u32string CodePoints(std::string_view s);
// UTF-8 of code points.
std::string FromCodePoints(std::u32string_view cps);

// s without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

}  // namespace tw::utf8
