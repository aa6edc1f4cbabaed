// Bech32 (BIP 173) without its length limit, as the age format uses it for keys: the
// text is all lower case or all upper case, and the checksum is computed over the lower
// case form.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::backup {

// Every malformed Bech32 text is of this kind, with its own message.
inline const Sentinel ErrBech32{"bech32: invalid text"};

// `hrp` followed by "1", the data in groups of five bits and the checksum; in upper case
// when `hrp` is.
std::string Bech32Encode(std::string_view hrp, std::string_view data);

struct Bech32 {
  std::string hrp;   // as written (upper or lower case)
  std::string data;  // the decoded bytes
};
Result<Bech32> Bech32Decode(std::string_view text);

}  // namespace tw::backup
