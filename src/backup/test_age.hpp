// Encrypting into memory and decrypting from it, for the tests of the age format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backup/age.hpp"
#include "storage/test_sources.hpp"

namespace tw::backup {

using storage::ChoppySource;
using storage::Pattern;

// The whole file, written to the writer in pieces of `piece` bytes.
inline Result<std::string> EncryptToString(std::string_view plain, const std::vector<const Recipient*>& to,
                                           size_t piece = 10007) {
  std::string file;
  TW_ASSIGN_OR_RETURN(auto w, Encrypt(
                                  [&file](std::string_view b) -> Result<> {
                                    file += b;
                                    return Ok();
                                  },
                                  to));
  for (size_t at = 0; at < plain.size(); at += piece) TW_TRY(w->Write(plain.substr(at, piece)));
  TW_TRY(w->Close());
  return file;
}

// Reads `r` to its end into `out`; on failure `out` holds what was handed out before it.
inline Result<> ReadAll(ByteReader& r, std::string& out, size_t readSize = 9001) {
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::string piece, r.Read(readSize));
    if (piece.empty()) return Ok();
    out += piece;
  }
}

// Decrypts `file`, which arrives in uneven pieces.
inline Result<std::string> DecryptString(std::string file, const std::vector<const Identity*>& with) {
  ChoppySource src(std::move(file));
  TW_ASSIGN_OR_RETURN(auto r, Decrypt(src, with));
  std::string out;
  TW_TRY(ReadAll(*r, out));
  return out;
}

}  // namespace tw::backup
