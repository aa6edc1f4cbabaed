/*
 * Encodes bytes as Bech32 text and decodes them back. Bytes are regrouped into 5-bit values, and a
 * six-group checksum is computed by polymod over the expanded lower case prefix and those groups;
 * each group then becomes one character of kCharset. Decoding runs the same checksum over the
 * whole text and regroups the 5-bit values into bytes. Intermediate groups live in Groups buffers,
 * which are wiped when destroyed.
 */
#include "backup/bech32.hpp"

#include <openssl/crypto.h>

#include <cstdint>
#include <vector>

namespace tw::backup {
namespace {

// Each character's index is its 5-bit group value; decoding finds the value by searching this
// string.
constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// ASCII only: every other byte passes unchanged, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds 5-bit values into a 30-bit state that starts at 1; the five top bits shifted out choose
// which generator words are XORed back in. A valid text's whole sequence, checksum included,
// yields exactly 1.
uint32_t polymod(const std::vector<uint8_t>& values) {
  static constexpr uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  uint32_t chk = 1;
  for (uint8_t v : values) {
    uint32_t top = chk >> 25;
    chk = (chk & 0x1ffffff) << 5 ^ v;
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) chk ^= kGen[i];
    }
  }
  return chk;
}

// Appends the human-readable part, spread out for the checksum; `hrp` is in lower case.
void expandHrp(std::string_view hrp, std::vector<uint8_t>& out) {
  // Gives the high three bits of each character, a zero, then the low five bits; for example 'a'
  // (97) gives 3 first and 1 later.
  for (char c : hrp) out.push_back(static_cast<uint8_t>(c) >> 5);
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<uint8_t>(c) & 31);
}

// Keys pass through here: the groups are wiped when done with, and sized up front so
// that no copy is left behind by a reallocation.
struct Groups {
  // Callers pass the most they will push, so push_back never reallocates.
  explicit Groups(size_t capacity) { v.reserve(capacity); }
  ~Groups() { OPENSSL_cleanse(v.data(), v.size()); }
  std::vector<uint8_t> v;
};

std::unexpected<Error> invalid(const std::string& why) {
  return Unexpected(Error::WithKind(ErrBech32, "bech32: " + why));
}

}  // namespace

std::string Bech32Encode(std::string_view hrp, std::string_view data) {
  std::string lowHrp;
  bool upperCase = false;
  for (char c : hrp) {
    upperCase = upperCase || (c >= 'A' && c <= 'Z');
    lowHrp += lower(c);
  }
  // Holds at most 8n/5 full groups, one padded group and six checksum groups; for example 2 bytes
  // are 16 bits, which make 3 groups with 1 bit left, padded into a 4th, within the capacity
  // 3+1+6=10.
  Groups groups(data.size() * 8 / 5 + 1 + 6);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : data) {
    acc = acc << 8 | static_cast<uint8_t>(c);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      groups.v.push_back((acc >> bits) & 31);
    }
  }
  // The leftover bits become the high bits of one last group, with zeros below them.
  if (bits > 0) groups.v.push_back((acc << (5 - bits)) & 31);

  Groups values(lowHrp.size() * 2 + 1 + groups.v.size() + 6);
  expandHrp(lowHrp, values.v);
  values.v.insert(values.v.end(), groups.v.begin(), groups.v.end());
  // Six zeros sit where the checksum goes, so polymod's result XORed with 1 is the checksum
  // itself.
  values.v.insert(values.v.end(), 6, 0);
  uint32_t mod = polymod(values.v) ^ 1;
  // Takes six groups from the 30-bit value, highest first: i=0 shifts by 25 and i=5 by 0.
  for (int i = 0; i < 6; ++i) groups.v.push_back((mod >> (5 * (5 - i))) & 31);

  std::string out = lowHrp + "1";
  out.reserve(out.size() + groups.v.size());
  for (uint8_t g : groups.v) out += kCharset[g];
  // Upper case is applied only after the checksum was computed over the lower case form.
  if (upperCase) {
    for (char& c : out) c = upper(c);
  }
  return out;
}

Result<Bech32> Bech32Decode(std::string_view text) {
  bool hasLower = false, hasUpper = false;
  for (char c : text) {
    if (c < 33 || c > 126) return invalid("character out of range");
    hasLower = hasLower || (c >= 'a' && c <= 'z');
    hasUpper = hasUpper || (c >= 'A' && c <= 'Z');
  }
  if (hasLower && hasUpper) return invalid("mixed case");
  // Uses the last '1', because the prefix may itself contain '1'.
  size_t sep = text.rfind('1');
  if (sep == std::string_view::npos || sep == 0) return invalid("missing separator or prefix");
  // At least six characters must follow the separator to hold the checksum.
  if (text.size() - sep - 1 < 6) return invalid("too short");

  std::string lowHrp;
  for (char c : text.substr(0, sep)) lowHrp += lower(c);
  Groups values(lowHrp.size() * 2 + 1 + text.size() - sep - 1);
  expandHrp(lowHrp, values.v);
  for (char c : text.substr(sep + 1)) {
    size_t v = kCharset.find(lower(c));
    if (v == std::string_view::npos) return invalid("invalid data character");
    values.v.push_back(static_cast<uint8_t>(v));
  }
  if (polymod(values.v) != 1) return invalid("checksum mismatch");

  size_t groups = text.size() - sep - 1 - 6;
  std::string data;
  data.reserve(groups * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  // Skips the expanded prefix and stops before the six checksum groups.
  for (size_t i = values.v.size() - 6 - groups; i < values.v.size() - 6; ++i) {
    acc = acc << 5 | values.v[i];
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      data += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // A leftover of five or more bits would be a whole unused group, and the leftover bits must be
  // zero; for example 4 groups are 20 bits, which make 2 bytes and leave 4 bits that must be 0.
  if (bits >= 5 || (acc & ((1u << bits) - 1)) != 0) {
    OPENSSL_cleanse(data.data(), data.size());
    return invalid("invalid padding");
  }
  // The prefix is returned as written, so re-encoding keeps its case.
  return Bech32{std::string(text.substr(0, sep)), std::move(data)};
}

}  // namespace tw::backup
