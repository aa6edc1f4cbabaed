// The textual header of an age v1 file: the version line, the recipient stanzas that
// each wrap the file key, and the MAC line.
//
//   age-encryption.org/v1
//   -> X25519 <ephemeral share>
//   <body, base64 without padding, 64 columns a line, ending on a shorter line>
//   --- <MAC>
//
// Reading is strict: one exact version, canonical base64, full 64-column body lines and
// a final shorter one, arguments of visible ASCII separated by single spaces, LF only.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/reader.hpp"

namespace tw::backup {

// Every header that breaks the format is of this kind, with its own message.
inline const Sentinel ErrMalformedHeader{"age: malformed header"};
// The ASCII-armoured (PEM) form; only the binary form is read.
inline const Sentinel ErrArmored{"age: ASCII-armored files are not supported; use the binary form"};
inline const Sentinel ErrUnsupportedVersion{"age: unsupported format version"};

inline constexpr size_t kHeaderMacSize = 32;
// The most header bytes read before giving up: far more than any real list of
// recipients, and a bound on what a hostile file can make the reader hold.
inline constexpr size_t kMaxHeaderSize = 1 << 20;

struct Stanza {
  std::vector<std::string> args;  // args[0] is the stanza's type, e.g. "X25519"
  std::string body;
};

struct Header {
  std::vector<Stanza> stanzas;
  std::string mac;       // kHeaderMacSize bytes
  std::string macInput;  // the header's text through "---", which the MAC covers
};

// The header's text from the version line through "---"; the writer appends " ", the
// MAC and a line feed. Fails for an argument that is empty or not visible ASCII.
Result<std::string> EncodeHeader(const std::vector<Stanza>& stanzas);

// Reads the header at the start of `in`; `rest` receives what was read past its end,
// the start of the payload.
Result<Header> ReadHeader(ByteReader& in, std::string& rest);

}  // namespace tw::backup
