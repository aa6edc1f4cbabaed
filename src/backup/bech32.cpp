#include "backup/bech32.hpp"

#include <openssl/crypto.h>

#include <cstdint>
#include <vector>

namespace tw::backup {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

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

// The human-readable part spread out for the checksum; `hrp` is in lower case.
std::vector<uint8_t> expandHrp(std::string_view hrp) {
  std::vector<uint8_t> out;
  out.reserve(hrp.size() * 2 + 1);
  for (char c : hrp) out.push_back(static_cast<uint8_t>(c) >> 5);
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<uint8_t>(c) & 31);
  return out;
}

// Keys pass through here, so the intermediate groups are wiped.
void wipe(std::vector<uint8_t>& v) { OPENSSL_cleanse(v.data(), v.size()); }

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
  std::vector<uint8_t> groups;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : data) {
    acc = acc << 8 | static_cast<uint8_t>(c);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      groups.push_back((acc >> bits) & 31);
    }
  }
  if (bits > 0) groups.push_back((acc << (5 - bits)) & 31);

  std::vector<uint8_t> values = expandHrp(lowHrp);
  values.insert(values.end(), groups.begin(), groups.end());
  values.insert(values.end(), 6, 0);
  uint32_t mod = polymod(values) ^ 1;
  for (int i = 0; i < 6; ++i) groups.push_back((mod >> (5 * (5 - i))) & 31);

  std::string out = lowHrp + "1";
  for (uint8_t g : groups) out += kCharset[g];
  if (upperCase) {
    for (char& c : out) c = upper(c);
  }
  wipe(groups);
  wipe(values);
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
  size_t sep = text.rfind('1');
  if (sep == std::string_view::npos || sep == 0) return invalid("missing separator or prefix");
  if (text.size() - sep - 1 < 6) return invalid("too short");

  std::string lowHrp;
  for (char c : text.substr(0, sep)) lowHrp += lower(c);
  std::vector<uint8_t> values = expandHrp(lowHrp);
  for (char c : text.substr(sep + 1)) {
    size_t v = kCharset.find(lower(c));
    if (v == std::string_view::npos) return invalid("invalid data character");
    values.push_back(static_cast<uint8_t>(v));
  }
  if (polymod(values) != 1) return invalid("checksum mismatch");

  size_t groups = text.size() - sep - 1 - 6;
  std::string data;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = values.size() - 6 - groups; i < values.size() - 6; ++i) {
    acc = acc << 5 | values[i];
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      data += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  bool padded = bits < 5 && (acc & ((1u << bits) - 1)) == 0;
  wipe(values);
  acc = 0;
  if (!padded) {
    OPENSSL_cleanse(data.data(), data.size());
    return invalid("invalid padding");
  }
  return Bech32{std::string(text.substr(0, sep)), std::move(data)};
}

}  // namespace tw::backup
