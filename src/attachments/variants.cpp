#include "attachments/variants.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

#include "attachments/model.hpp"
#include "base/log.hpp"

namespace tw::attachments {
namespace {

constexpr int64_t kDefaultViewBox = 512;
constexpr double kMaxViewBox = 1e9;
constexpr int kJpegQuality = 90;

// ---- SVG view box -------------------------------------------------------------------

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The attribute text of the document's root element when it is an <svg> element.
std::optional<std::string_view> svgRootAttributes(std::string_view s) {
  size_t i = 0;
  while (true) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) return std::nullopt;
    std::string_view at = s.substr(lt);
    size_t end;
    if (at.starts_with("<!--")) {
      end = s.find("-->", lt + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
    } else if (at.starts_with("<?")) {
      end = s.find("?>", lt + 2);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 2;
    } else if (at.starts_with("<!")) {
      size_t gt = s.find('>', lt);
      size_t bracket = s.find('[', lt);
      if (bracket != std::string_view::npos && bracket < gt) {
        size_t close = s.find(']', bracket);
        if (close == std::string_view::npos) return std::nullopt;
        gt = s.find('>', close);
      }
      if (gt == std::string_view::npos) return std::nullopt;
      i = gt + 1;
    } else {
      size_t n = 1;
      while (n < at.size() && !isSpace(at[n]) && at[n] != '>' && at[n] != '/') ++n;
      std::string_view name = at.substr(1, n - 1);
      if (name != "svg" && !name.ends_with(":svg")) return std::nullopt;
      // Up to the '>' that is not inside a quoted value.
      char quote = 0;
      size_t k = n;
      for (; k < at.size(); ++k) {
        char c = at[k];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      return at.substr(n, k - n);
    }
  }
}

std::optional<std::string_view> attribute(std::string_view attrs, std::string_view wanted) {
  size_t i = 0;
  while (i < attrs.size()) {
    while (i < attrs.size() && (isSpace(attrs[i]) || attrs[i] == '/')) ++i;
    size_t start = i;
    while (i < attrs.size() && !isSpace(attrs[i]) && attrs[i] != '=') ++i;
    std::string_view name = attrs.substr(start, i - start);
    while (i < attrs.size() && isSpace(attrs[i])) ++i;
    if (i >= attrs.size() || attrs[i] != '=') continue;
    ++i;
    while (i < attrs.size() && isSpace(attrs[i])) ++i;
    if (i >= attrs.size() || (attrs[i] != '"' && attrs[i] != '\'')) return std::nullopt;
    char quote = attrs[i++];
    size_t close = attrs.find(quote, i);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view value = attrs.substr(i, close - i);
    i = close + 1;
    if (name == wanted) return value;
  }
  return std::nullopt;
}

std::vector<double> numbers(std::string_view s) {
  std::vector<double> out;
  size_t i = 0;
  while (i < s.size() && out.size() < 5) {
    while (i < s.size() && (isSpace(s[i]) || s[i] == ',')) ++i;
    if (i >= s.size()) break;
    if (s[i] == '+') ++i;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
    if (ec != std::errc() || p == s.data() + i) return {};
    out.push_back(v);
    i = static_cast<size_t>(p - s.data());
  }
  return out;
}

int64_t viewBoxSide(double v) {
  if (!(v >= 1)) return kDefaultViewBox;  // also NaN
  return static_cast<int64_t>(std::min(v, kMaxViewBox));
}

// ---- libvips ------------------------------------------------------------------------

struct Unref {
  void operator()(VipsImage* p) const { g_object_unref(p); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

Result<> initVips() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (VIPS_INIT("node") != 0) {
      log::Printf("attachments: libvips did not start: %s", vips_error_buffer());
      return;
    }
    // Every conversion is of a different file: caching operations only holds memory.
    vips_cache_set_max(0);
    // Its warnings are about the files clients send (a truncated scan line, say), and the
    // failures that matter come back as errors.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    ok = true;
  });
  if (!ok) return Unexpected(Error::New("attachments: libvips did not start"));
  return Ok();
}

// Conversions hold whole files and decoded tiles: at most one per core at a time.
class Slot {
 public:
  Slot() { slots().acquire(); }
  ~Slot() { slots().release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  static std::counting_semaphore<64>& slots() {
    static std::counting_semaphore<64> s(std::clamp<ptrdiff_t>(std::thread::hardware_concurrency(), 2, 64));
    return s;
  }
};

// What libvips reported is dropped: its buffer is shared by every thread, so the text
// could belong to another conversion.
Error bad() {
  vips_error_clear();
  return Error(ErrBadImage);
}

Result<> checkTarget(int64_t w, int64_t h) {
  if (w > kMaxVariantSide || h > kMaxVariantSide) {
    return Unexpected(Error::WithKind(
        ErrVariantTooLarge, Sprintf("attachments: requested image size %dx%d too large (at most %d pixels a side)", w,
                                    h, kMaxVariantSide)));
  }
  return Ok();
}

Result<Image> decode(std::string_view data, std::string_view ext) {
  VipsImage* out = nullptr;
  void* buf = const_cast<char*>(data.data());
  int rc = ext == "jpg" ? vips_jpegload_buffer(buf, data.size(), &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                               VIPS_FAIL_ON_ERROR, nullptr)
                        : vips_pngload_buffer(buf, data.size(), &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                              VIPS_FAIL_ON_ERROR, nullptr);
  if (rc != 0) return Unexpected(bad());
  Image img(out);
  int64_t w = vips_image_get_width(out), h = vips_image_get_height(out);
  if (w * h > kMaxSourcePixels) {
    return Unexpected(Error::WithKind(
        ErrVariantTooLarge,
        Sprintf("attachments: image of %dx%d too large to convert (at most %d pixels)", w, h, kMaxSourcePixels)));
  }
  return img;
}

// 8-bit sRGB, with alpha when the source has it.
Result<Image> toRGB(Image img) {
  VipsImage* out = nullptr;
  if (vips_image_guess_interpretation(img.get()) != VIPS_INTERPRETATION_sRGB) {
    if (vips_colourspace(img.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return Unexpected(bad());
    img.reset(out);
  }
  if (vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR) {
    if (vips_cast_uchar(img.get(), &out, nullptr) != 0) return Unexpected(bad());
    img.reset(out);
  }
  return img;
}

// Scales the whole image to exactly w x h with the Catmull-Rom kernel, over premultiplied
// alpha so that transparent pixels do not darken their neighbours.
Result<Image> resizeImageTo(Image img, int64_t w, int64_t h) {
  VipsImage* out = nullptr;
  bool alpha = vips_image_hasalpha(img.get());
  if (alpha) {
    if (vips_premultiply(img.get(), &out, nullptr) != 0) return Unexpected(bad());
    img.reset(out);
  }
  double hscale = static_cast<double>(w) / vips_image_get_width(img.get());
  double vscale = static_cast<double>(h) / vips_image_get_height(img.get());
  // No reducing gap: the kernel alone does the whole reduction, no box shrink before it.
  if (vips_resize(img.get(), &out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_CUBIC, "gap", 0.0, nullptr) != 0) {
    return Unexpected(bad());
  }
  img.reset(out);
  if (alpha) {
    if (vips_unpremultiply(img.get(), &out, nullptr) != 0) return Unexpected(bad());
    img.reset(out);
  }
  if (vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR) {
    if (vips_cast_uchar(img.get(), &out, nullptr) != 0) return Unexpected(bad());
    img.reset(out);
  }
  // Rounding inside the resampler may leave a side one pixel off.
  int64_t gotW = vips_image_get_width(img.get()), gotH = vips_image_get_height(img.get());
  if (gotW > w || gotH > h) {
    if (vips_crop(img.get(), &out, 0, 0, std::min(gotW, w), std::min(gotH, h), nullptr) != 0) {
      return Unexpected(bad());
    }
    img.reset(out);
  }
  if (gotW < w || gotH < h) {
    if (vips_embed(img.get(), &out, 0, 0, w, h, "extend", VIPS_EXTEND_COPY, nullptr) != 0) return Unexpected(bad());
    img.reset(out);
  }
  return img;
}

Result<Image> rasterizeSVG(std::string_view data, const imageDims& dims) {
  auto [vw, vh] = svgViewBox(data);
  auto [w, h] = resolve(dims, vw, vh);
  TW_TRY(checkTarget(w, h));
  void* buf = const_cast<char*>(data.data());
  // The drawing's own size first, then drawn at the scale that covers the target.
  VipsImage* out = nullptr;
  if (vips_svgload_buffer(buf, data.size(), &out, nullptr) != 0) return Unexpected(bad());
  Image natural(out);
  double nw = vips_image_get_width(out), nh = vips_image_get_height(out);
  double scale = std::clamp(std::max(w / nw, h / nh), 0.001, 100000.0);
  if (nw * scale > 4.0 * kMaxVariantSide || nh * scale > 4.0 * kMaxVariantSide) {
    return Unexpected(Error::WithKind(ErrVariantTooLarge, "attachments: drawing too large to rasterise"));
  }
  natural.reset();
  if (vips_svgload_buffer(buf, data.size(), &out, "scale", scale, "access", VIPS_ACCESS_SEQUENTIAL, nullptr) != 0) {
    return Unexpected(bad());
  }
  Image img(out);
  TW_ASSIGN_OR_RETURN(img, toRGB(std::move(img)));
  if (vips_image_get_width(img.get()) != w || vips_image_get_height(img.get()) != h) {
    TW_ASSIGN_OR_RETURN(img, resizeImageTo(std::move(img), w, h));
  }
  return img;
}

Result<imageVariantResult> encodeAs(Image img, std::string_view format) {
  VipsImage* out = nullptr;
  void* buf = nullptr;
  size_t len = 0;
  imageVariantResult r;
  if (format == "jpg" || format == "jpeg") {
    if (vips_image_hasalpha(img.get())) {
      VipsArrayDouble* white = vips_array_double_newv(3, 255.0, 255.0, 255.0);
      int rc = vips_flatten(img.get(), &out, "background", white, nullptr);
      vips_area_unref(VIPS_AREA(white));
      if (rc != 0) return Unexpected(bad());
      img.reset(out);
      if (vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(img.get(), &out, nullptr) != 0) return Unexpected(bad());
        img.reset(out);
      }
    }
    if (vips_jpegsave_buffer(img.get(), &buf, &len, "Q", kJpegQuality, "strip", TRUE, nullptr) != 0) {
      return Unexpected(bad());
    }
    r.Ext = "jpg";
    r.Mime = "image/jpeg";
  } else if (format == "png") {
    if (vips_pngsave_buffer(img.get(), &buf, &len, "strip", TRUE, nullptr) != 0) return Unexpected(bad());
    r.Ext = "png";
    r.Mime = "image/png";
  } else {
    return Unexpected(ErrNoConversion);
  }
  r.Data.assign(static_cast<const char*>(buf), len);
  g_free(buf);
  r.Width = vips_image_get_width(img.get());
  r.Height = vips_image_get_height(img.get());
  return r;
}

bool encodable(std::string_view format) { return format == "jpg" || format == "jpeg" || format == "png"; }

}  // namespace

std::string extOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return ext == "jpeg" ? "jpg" : ext;
}

std::pair<int64_t, int64_t> resolve(const imageDims& d, int64_t w, int64_t h) {
  w = std::max<int64_t>(w, 1);
  h = std::max<int64_t>(h, 1);
  // Far past any bound, so that the arithmetic cannot overflow.
  auto rounded = [](double v) { return static_cast<int64_t>(std::round(std::min(v, 1e15))); };
  int64_t tw, th;
  if (d.Width > 0 && d.Height > 0) {
    tw = d.Width;
    th = d.Height;
  } else if (d.Width > 0) {
    tw = d.Width;
    th = rounded(static_cast<double>(d.Width) * static_cast<double>(h) / static_cast<double>(w));
  } else if (d.Height > 0) {
    tw = rounded(static_cast<double>(d.Height) * static_cast<double>(w) / static_cast<double>(h));
    th = d.Height;
  } else {
    int64_t p = d.Scale >= 1 && d.Scale <= 100 ? d.Scale : 100;
    tw = w * p / 100;
    th = h * p / 100;
  }
  return {std::max<int64_t>(tw, 1), std::max<int64_t>(th, 1)};
}

std::pair<int64_t, int64_t> svgViewBox(std::string_view svg) {
  auto attrs = svgRootAttributes(svg);
  std::optional<std::string_view> box = attrs ? attribute(*attrs, "viewBox") : std::nullopt;
  std::vector<double> n = box ? numbers(*box) : std::vector<double>{};
  if (n.size() != 4) return {kDefaultViewBox, kDefaultViewBox};
  return {viewBoxSide(n[2]), viewBoxSide(n[3])};
}

Result<> convertible(std::string_view ext, std::string_view format) {
  if (ext == "jpg") return Ok();
  if (ext == "png" && (format.empty() || encodable(format))) return Ok();
  if (ext == "svg" && (format.empty() || format == "svg" || encodable(format))) return Ok();
  return Unexpected(ErrNoConversion);
}

Result<imageVariantResult> imageVariant(std::string_view data, std::string_view ext, std::string_view format,
                                        const imageDims& dims) {
  TW_TRY(convertible(ext, format));
  if (ext == "svg" && (format.empty() || format == "svg")) {
    auto [w, h] = svgViewBox(data);
    return imageVariantResult{std::string(data), "svg", "image/svg+xml", w, h};
  }
  TW_TRY(initVips());
  Slot slot;
  Image img;
  if (ext == "svg") {
    TW_ASSIGN_OR_RETURN(img, rasterizeSVG(data, dims));
  } else {
    TW_ASSIGN_OR_RETURN(img, decode(data, ext));
    int64_t w = vips_image_get_width(img.get()), h = vips_image_get_height(img.get());
    auto [tw, th] = resolve(dims, w, h);
    TW_TRY(checkTarget(tw, th));
    TW_ASSIGN_OR_RETURN(img, toRGB(std::move(img)));
    if (tw != w || th != h) {
      TW_ASSIGN_OR_RETURN(img, resizeImageTo(std::move(img), tw, th));
    }
  }
  std::string_view out = ext == "jpg" ? "jpg" : format.empty() ? "png" : format;
  return encodeAs(std::move(img), out);
}

}  // namespace tw::attachments
