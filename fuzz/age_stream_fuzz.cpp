// The payload reader against edits of a valid payload: a plaintext of a length the input
// chooses (up to a little over three chunks) is sealed under a fixed key, then one edit
// is made (none, a flipped bit, a cut, appended bytes) at a place the input chooses.
// The unedited payload must read back exactly; an edited one must fail, never yield
// success with other or fewer bytes, and never hand out more than the plaintext.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backup/age_stream.hpp"

namespace {

uint32_t take(const uint8_t*& p, size_t& n, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes && n > 0; ++i, --n) v = v << 8 | *p++;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  size_t n = size;
  size_t length = take(p, n, 3) % (3 * tw::backup::kChunkSize + 100);
  uint32_t edit = take(p, n, 1) % 4;
  uint32_t where = take(p, n, 3);
  std::string plain(length, '\0');
  for (size_t i = 0; i < length; ++i) plain[i] = static_cast<char>(n ? p[i % n] : i);

  const std::string fileKey(tw::backup::kFileKeySize, 'k');
  std::string file;
  auto w = tw::backup::AgeWriter::Start(fileKey, [&file](std::string_view b) -> tw::Result<> {
    file += b;
    return tw::Ok();
  });
  if (!w || !(*w)->Write(plain) || !(*w)->Close()) std::abort();

  std::string edited = file;
  size_t at = where % file.size();
  switch (edit) {
    case 1:
      edited[at] = static_cast<char>(edited[at] ^ (1 << (where >> 20 & 7)));
      break;
    case 2:
      edited.resize(at);
      break;
    case 3:
      edited.append(1 + where % 40, static_cast<char>(where));
      break;
    default:
      break;
  }

  size_t split = std::min<size_t>(7, edited.size());  // the nonce arrives in two parts
  std::string pending = edited.substr(0, split);
  tw::StringReader src(edited.substr(split));
  std::string out;
  bool ok = false;
  if (auto r = tw::backup::AgeReader::Start(fileKey, src, pending)) {
    for (;;) {
      auto piece = (*r)->Read(1 + where % 100000);
      if (!piece) break;
      if (piece->empty()) {
        ok = true;
        break;
      }
      out += *piece;
    }
  }
  if (out.size() > plain.size() || plain.compare(0, out.size(), out) != 0) std::abort();
  if (ok != (edited == file) || (ok && out != plain)) std::abort();
  return 0;
}
