// Image variants of files as an uploader may store them: JPEG, PNG and SVG bytes decoded,
// resized and encoded, and SVG view boxes read. The first four bytes choose the
// extension, the format and the requested size; the rest is the file.
#include <cstdint>
#include <string>

#include "attachments/variants.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const char* const kExts[] = {"jpg", "png", "svg"};
  static const char* const kFormats[] = {"", "png", "jpg", "svg", "gif"};
  const char* ext = kExts[data[0] % 3];
  const char* format = kFormats[data[1] % 5];
  // Small targets keep each run short; the bounds themselves are unit-tested.
  tw::attachments::imageDims dims{.Scale = data[2] % 4 == 0 ? data[3] % 120 : 0,
                                  .Width = data[2] % 4 == 1 ? 1 + data[3] : 0,
                                  .Height = data[2] % 4 == 2 ? 1 + data[3] : 0};
  std::string_view file(reinterpret_cast<const char*>(data + 4), size - 4);
  (void)tw::attachments::svgViewBox(file);
  auto v = tw::attachments::imageVariant(file, ext, format, dims);
  // Anything converted (an SVG may pass through unchanged, even empty) has bytes.
  if (v && v->Ext != "svg" && v->Data.empty()) __builtin_trap();
  return 0;
}
