// Small images made for tests with libvips, and a look at what a variant holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::attachments::testimages {

// w x h, left half red and right half blue.
std::string Jpeg(int w, int h);
// w x h; with `alpha` the left half is fully transparent and the right half opaque red,
// without it as Jpeg.
std::string Png(int w, int h, bool alpha);
// A black w x h image (greyscale for PNG) written in the way `suffix` names (".png",
// ".jpg[interlace]", ...), made without holding its pixels: a PNG takes about one byte
// for every thousand pixels.
std::string Blank(int w, int h, const std::string& suffix);
// A 1 x 1 PNG whose header claims w x h (its pixels do not follow).
std::string PngClaiming(uint32_t w, uint32_t h);

struct Decoded {
  bool ok = false;
  int width = 0, height = 0, bands = 0;
  std::string format;  // "jpeg", "png", "svg" as the loader that read it says
};
Decoded Decode(std::string_view bytes);
// The band values of one pixel.
std::vector<double> Pixel(std::string_view bytes, int x, int y);

}  // namespace tw::attachments::testimages
