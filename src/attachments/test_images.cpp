/*
 * Makes small test images with libvips, all in memory, and reads images back. Jpeg and Png draw an
 * image split into a left and a right half; Blank makes an all-black image in the format its
 * suffix selects; PngClaiming rewrites a PNG header to claim any size and repairs its checksum.
 * Decode and Pixel read bytes back into size, bands, format and sample values. Every entry point
 * starts vips through one shared once-only init before its first vips call.
 */
#include "attachments/test_images.hpp"

#include <vips/vips.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace tw::attachments::testimages {
namespace {

void init() {
  static std::once_flag once;
  // If VIPS_INIT throws, call_once leaves the flag unset, so the next call tries again.
  std::call_once(once, [] {
    if (VIPS_INIT("test") != 0) throw std::runtime_error("vips did not start");
  });
}

// Pixels are copied into the vips image, so `px` may go away afterwards. The encoded buffer
// belongs to the caller and is freed with g_free once copied. JPEG is saved at quality 95.
std::string encode(const std::vector<unsigned char>& px, int w, int h, int bands, bool png) {
  init();
  VipsImage* img = vips_image_new_from_memory_copy(px.data(), px.size(), w, h, bands, VIPS_FORMAT_UCHAR);
  if (!img) throw std::runtime_error(vips_error_buffer());
  void* buf = nullptr;
  size_t len = 0;
  int rc =
      png ? vips_pngsave_buffer(img, &buf, &len, nullptr) : vips_jpegsave_buffer(img, &buf, &len, "Q", 95, nullptr);
  g_object_unref(img);
  if (rc != 0) throw std::runtime_error(vips_error_buffer());
  std::string out(static_cast<char*>(buf), len);
  g_free(buf);
  return out;
}

// Without alpha, the left half is red and the right half blue. With alpha, the left half is fully
// transparent black and the right half opaque red. Left means x < w/2, so for w = 5 columns 0 and
// 1 are left and 2 to 4 are right.
std::vector<unsigned char> halves(int w, int h, bool alpha) {
  int bands = alpha ? 4 : 3;
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * bands, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * bands];
      bool left = x < w / 2;
      if (alpha) {
        if (!left) p[0] = 255, p[3] = 255;
      } else if (left) {
        p[0] = 255;
      } else {
        p[2] = 255;
      }
    }
  }
  return px;
}

// Bitwise CRC-32 with no table, inverted before and after, as PNG chunk checksums use it.
uint32_t crc32(const unsigned char* p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c ^ 0xffffffffu;
}

// Writes `v` big-endian into four existing bytes at `at`, as PNG stores integers.
void putBE(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
}

}  // namespace

std::string Jpeg(int w, int h) { return encode(halves(w, h, false), w, h, 3, false); }

std::string Png(int w, int h, bool alpha) { return encode(halves(w, h, alpha), w, h, alpha ? 4 : 3, true); }

// The suffix selects the saver. A ".png" image has one band, any other suffix three; the cast
// gives the saver 8-bit samples.
std::string Blank(int w, int h, const std::string& suffix) {
  init();
  VipsImage* black = nullptr;
  if (vips_black(&black, w, h, "bands", suffix.starts_with(".png") ? 1 : 3, nullptr) != 0) {
    throw std::runtime_error(vips_error_buffer());
  }
  VipsImage* img = nullptr;
  int rc = vips_cast_uchar(black, &img, nullptr);
  g_object_unref(black);
  if (rc != 0) throw std::runtime_error(vips_error_buffer());
  void* buf = nullptr;
  size_t len = 0;
  rc = vips_image_write_to_buffer(img, suffix.c_str(), &buf, &len, nullptr);
  g_object_unref(img);
  if (rc != 0) throw std::runtime_error(vips_error_buffer());
  std::string out(static_cast<char*>(buf), len);
  g_free(buf);
  return out;
}

std::string PngClaiming(uint32_t w, uint32_t h) {
  std::string png = Png(1, 1, false);
  // Signature (8), IHDR length (4), "IHDR" (4), width, height, then the CRC over type and data.
  putBE(png, 16, w);
  putBE(png, 20, h);
  putBE(png, 29, crc32(reinterpret_cast<const unsigned char*>(png.data() + 12), 17));
  return png;
}

// Undecodable bytes give `ok` false, and the vips error is cleared so it does not pile up into
// later errors. Loader names beginning with jpeg, png or svg are cut to that word; any other name
// is kept whole.
Decoded Decode(std::string_view bytes) {
  init();
  Decoded d;
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!img) {
    vips_error_clear();
    return d;
  }
  d.ok = true;
  d.width = vips_image_get_width(img);
  d.height = vips_image_get_height(img);
  d.bands = vips_image_get_bands(img);
  const char* loader = nullptr;
  if (vips_image_get_string(img, "vips-loader", &loader) == 0 && loader) {
    std::string l = loader;
    d.format = l.starts_with("jpeg") ? "jpeg" : l.starts_with("png") ? "png" : l.starts_with("svg") ? "svg" : l;
  }
  g_object_unref(img);
  return d;
}

// Returns one value per band at (x, y); bad bytes or a point outside the image throw.
std::vector<double> Pixel(std::string_view bytes, int x, int y) {
  init();
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!img) throw std::runtime_error(vips_error_buffer());
  double* vec = nullptr;
  int n = 0;
  int rc = vips_getpoint(img, &vec, &n, x, y, nullptr);
  g_object_unref(img);
  if (rc != 0) throw std::runtime_error(vips_error_buffer());
  std::vector<double> out(vec, vec + n);
  g_free(vec);
  return out;
}

}  // namespace tw::attachments::testimages
