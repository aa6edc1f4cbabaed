// Image variants: a JPEG, PNG or SVG attachment converted and resized. The file's
// extension alone decides how it is decoded.
//
// Bounds: a target larger than kMaxVariantSide on either side, a raster source of more
// than kMaxSourcePixels (kMaxInterlacedPixels when progressive or interlaced; read from
// its header, before any pixel is decoded), or an SVG drawn at more than kMaxDrawnPixels
// is refused with ErrVariantTooLarge. An SVG that embeds images or refers to other files
// is refused with ErrDrawingRefused; one of more than kMaxDrawingBytes has no variants.
//
// Memory: at most one conversion per core (and at least two) runs at once, each holding
// its slot from before its file is opened. A JPEG or PNG is streamed from the store into
// the decoder, never held whole; large reductions shrink while decoding, then in integer
// steps, so that the resampler's window stays small. Beyond that pipeline (tens of MiB),
// a conversion holds the whole decoded image where the decoder needs it (a progressive
// or interlaced source, at most 8 bytes a pixel of kMaxInterlacedPixels: 128 MiB; an
// SVG's canvas, 4 bytes a pixel: 256 MiB at most) and the encoded variant (up to about
// 4 bytes a pixel of the target: 256 MiB at 8192 x 8192).
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/reader.hpp"

namespace tw::attachments {

inline constexpr int64_t kMaxVariantSide = 8192;
inline constexpr int64_t kMaxSourcePixels = 100'000'000;
// Progressive JPEGs and interlaced PNGs are decoded whole before a line comes out.
inline constexpr int64_t kMaxInterlacedPixels = 4096 * 4096;
// An SVG is drawn on one canvas of the covering scale (4 bytes a pixel).
inline constexpr int64_t kMaxDrawnPixels = kMaxVariantSide * kMaxVariantSide;
// An SVG is held whole, as text and as the rasteriser's document.
inline constexpr int64_t kMaxDrawingBytes = 8 << 20;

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

// How many conversions may run at once.
int conversionSlots();

// Opens the file to convert. Called at most once, and only while a conversion slot is held.
using SourceOpener = std::function<Result<std::unique_ptr<ByteReader>>()>;

// The variant of the file `open` gives. Waits for a conversion slot first (failing with
// the context's error once it is done). Failures: ErrNoConversion (also for an SVG of
// more than kMaxDrawingBytes), ErrVariantTooLarge, ErrDrawingRefused, ErrBadImage for a
// file that does not decode, the opener's and the reader's own errors; anything else is
// the library failing.
Result<imageVariantResult> imageVariant(const Context& ctx, const SourceOpener& open, std::string_view ext,
                                        std::string_view format, const imageDims& dims);
// The same for a file already in memory.
Result<imageVariantResult> imageVariant(std::string_view data, std::string_view ext, std::string_view format,
                                        const imageDims& dims);

}  // namespace tw::attachments
