/*
 * Converts bytes to and from Base64 in four variants (standard or URL alphabet, with or without
 * '=' padding) and to and from hexadecimal, and percent-encodes text. Small helpers map a Base64
 * kind to its alphabet, its padding rule and a 256-entry reverse table built at compile time,
 * which the encoder and decoder share. Failures come back as Result errors, and Base64 errors give
 * the input byte position.
 */
#include "base/encoding.hpp"
#include "base/percent_encoding.hpp"

namespace tw {
namespace {

constexpr const char* kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* kURLAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool urlSafe(Base64 kind) { return kind == Base64::URL || kind == Base64::RawURL; }
const char* alphabet(Base64 kind) { return urlSafe(kind) ? kURLAlphabet : kStdAlphabet; }
bool padded(Base64 kind) { return kind == Base64::Std || kind == Base64::URL; }

// Every byte maps to its 6-bit value, or to -1 if it is outside the alphabet. '=' is also -1, so
// padding left inside the body is rejected.
struct ReverseAlphabet {
  int8_t value[256];
  constexpr explicit ReverseAlphabet(const char* a) : value{} {
    for (auto& v : value) v = -1;
    for (int k = 0; k < 64; ++k) value[static_cast<unsigned char>(a[k])] = static_cast<int8_t>(k);
  }
};

const int8_t* reverseAlphabet(Base64 kind) {
  static constexpr ReverseAlphabet std(kStdAlphabet);
  static constexpr ReverseAlphabet url(kURLAlphabet);
  return urlSafe(kind) ? url.value : std.value;
}

}  // namespace

std::string Base64Encode(std::string_view in, Base64 kind) {
  const char* a = alphabet(kind);
  std::string out;
  // Every 3 input bytes, counting a partial group as a whole one, take 4 output characters: 4
  // bytes reserve 8. Raw output may be shorter.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Casting through unsigned char keeps bytes of 0x80 and above from sign-extending into the high
  // bits.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes form 24 bits, which split into four 6-bit indices: "\xfb\xff\x01" is 0xFBFF01,
    // giving 62, 63, 60, 1, which encode as "+/8B".
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  size_t rest = in.size() - i;
  // One leftover byte fills two characters (12 bits, the last 4 zero): "a" becomes "YQ", followed
  // by "==" in padded kinds.
  if (rest == 1) {
    uint32_t v = at(i) << 16;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    if (padded(kind)) out += "==";
  } else if (rest == 2) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    if (padded(kind)) out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64 kind) {
  const int8_t* rev = reverseAlphabet(kind);

  auto fail = [](size_t at) {
    return Unexpected(Errorf("illegal base64 data at input byte %d", static_cast<int64_t>(at)));
  };
  std::string_view body = text;
  if (padded(kind)) {
    // Padded text must be a multiple of 4 long. The position reported is the start of the
    // incomplete group, so "YWI" fails at 0.
    if (text.size() % 4 != 0) return fail(text.size() - text.size() % 4);
    size_t pad = 0;
    // At most two '=' are stripped. In "Y===" the body becomes "Y=", whose '=' then fails at byte
    // 1.
    while (pad < 2 && !body.empty() && body.back() == '=') {
      body.remove_suffix(1);
      ++pad;
    }
  }
  // A body of 4k+1 characters ends in a lone character holding only 6 bits, less than one byte.
  if (body.size() % 4 == 1) return fail(body.size() - 1);
  // The size is exact: each character adds 6 bits and only whole bytes are written, so 3
  // characters give 18 bits and 3*3/4 = 2 bytes.
  std::string out(body.size() * 3 / 4, '\0');
  size_t o = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    int8_t v = rev[static_cast<unsigned char>(body[i])];
    if (v < 0) return fail(i);
    // Only the low `bits` bits of acc are still pending; older bits shifting out of the 32-bit
    // value lose nothing.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero so each byte string has one encoding. "YWJ=" leaves bits 01 and
  // fails.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail(body.size() - 1);
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string PercentEncode(std::string_view s, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Letters, digits and - . _ ~ pass through unchanged; every other byte becomes %XX in
    // uppercase hex, so a space becomes "%20".
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    // With keepSlash set, '/' is also left as it is.
    if (unreserved || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  // An odd length fails before any byte is decoded.
  if (text.size() % 2 != 0) return Unexpected(Error::New("encoding/hex: odd length hex string"));
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // The error names the first invalid character of the pair.
      char bad = hi < 0 ? text[i] : text[i + 1];
      return Unexpected(Errorf("encoding/hex: invalid byte: %q", std::string(1, bad)));
    }
    // The high digit supplies the upper four bits: "FF" gives 15<<4 | 15 = 255.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace tw
