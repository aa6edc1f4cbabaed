// Image variants: a JPEG, PNG or SVG attachment converted and resized. The file's
// extension alone decides how it is decoded.
//
// Bounds: a target larger than kMaxVariantSide on either side, or a raster source of more
// than kMaxSourcePixels (read from its header, before any pixel is decoded), is refused
// with ErrVariantTooLarge. At most as many conversions as there are cores run at once.
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tw::attachments {

inline constexpr int64_t kMaxVariantSide = 8192;
inline constexpr int64_t kMaxSourcePixels = 100'000'000;

// What a request asked for; 0 means not given.
struct imageDims {
  int64_t Scale = 0;  // percent
  int64_t Width = 0;
  int64_t Height = 0;
};

struct imageVariantResult {
  std::string Data;
  std::string Ext;
  std::string Mime;
  int64_t Width = 0;
  int64_t Height = 0;
};

// The text after the last ".", lowercased, "jpeg" as "jpg"; "" without a dot or with the
// dot at the end.
std::string extOf(std::string_view name);

// The target size for a source of w x h (each at least 1).
std::pair<int64_t, int64_t> resolve(const imageDims& d, int64_t w, int64_t h);

// The width and height of an SVG's view box as integers, 512 for a value that is missing,
// malformed, zero or negative.
std::pair<int64_t, int64_t> svgViewBox(std::string_view svg);

// Whether a file of this extension can be delivered in this format (lowercased, "" for
// its own); ErrNoConversion when not. Decides without looking at the file.
Result<> convertible(std::string_view ext, std::string_view format);

// The variant of `data` (the whole file). Failures: ErrNoConversion, ErrVariantTooLarge,
// ErrBadImage for a file that does not decode; anything else is the library failing.
Result<imageVariantResult> imageVariant(std::string_view data, std::string_view ext, std::string_view format,
                                        const imageDims& dims);

}  // namespace tw::attachments
