// Multipart bodies as a client may send them, read the way the upload handler reads
// them. The first line is the Content-Type header; the first byte after it decides how
// the body is cut into pieces, so boundaries fall across reads at every offset.
#include <cstdint>
#include <string>

#include "http/multipart.hpp"

namespace {

class PieceReader final : public tw::ByteReader {
 public:
  PieceReader(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
  tw::Result<std::string> Read(size_t max) override {
    std::string out(data_.substr(0, std::min(max, piece_)));
    data_.remove_prefix(out.size());
    return out;
  }

 private:
  std::string_view data_;
  size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  if (nl == std::string_view::npos || nl + 1 >= input.size()) return 0;
  std::string_view contentType = input.substr(0, nl);
  size_t piece = 1 + static_cast<uint8_t>(input[nl + 1]) * 37 % 70000;
  std::string_view body = input.substr(nl + 2);

  (void)tw::http::ParseMediaType(contentType);
  auto boundary = tw::http::MultipartBoundary(contentType);
  if (!boundary) return 0;
  PieceReader src(body, piece);
  tw::http::MultipartReader form(src, *boundary, {.maxHeaderBytes = 1024, .maxParts = 50});
  while (true) {
    auto part = form.NextPart();
    if (!part || !*part) return 0;
    (void)(*part)->FormName();
    (void)(*part)->FileName();
    (void)(*part)->headers().Get("Content-Type");
    // Read some parts whole and leave others for NextPart to skip.
    if ((*part)->FormName().size() % 2 == 0) {
      while (true) {
        auto chunk = (*part)->Read(1 + piece % 977);
        if (!chunk) return 0;
        if (chunk->empty()) break;
      }
    }
  }
}
