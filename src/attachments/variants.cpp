#include "attachments/variants.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "attachments/drawing.hpp"
#include "attachments/model.hpp"
#include "base/log.hpp"
#include "base/mutex.hpp"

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
  void operator()(void* p) const { g_object_unref(p); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// Up to this reduction the Catmull-Rom kernel does all of it. Past it the image is first
// shrunk by whole factors (in the JPEG decoder, then by averaging boxes) to leave the
// kernel between kMinKernelReduce and kMaxKernelReduce: the kernel's window grows with
// its factor, and past about 480 libvips refuses it.
constexpr double kMaxKernelReduce = 8;
constexpr double kMinKernelReduce = 4;
constexpr size_t kReadChunk = 256 * 1024;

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
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    ok = true;
  });
  if (!ok) return Unexpected(Error::New("attachments: libvips did not start"));
  return Ok();
}

// Conversions hold decoders' buffers and encoded variants: at most one per core at a time.
class Slots {
 public:
  static Slots& Get() {
    static Slots s(conversionSlots());
    return s;
  }

  // Waits for a free slot; the context's error when it is done first.
  Result<> Acquire(const Context& ctx) {
    uint64_t id = ctx.OnCancel([this] {
      MutexLock lock(mu_);
      cv_.SignalAll();
    });
    const auto deadline = ctx.Deadline();
    bool taken = false;
    {
      MutexLock lock(mu_);
      while (free_ == 0 && !ctx.Done()) {
        if (deadline) {
          cv_.WaitUntil(mu_, *deadline);
        } else {
          cv_.Wait(mu_);
        }
      }
      if (!ctx.Done()) {
        --free_;
        taken = true;
      }
    }
    ctx.RemoveOnCancel(id);
    if (!taken) {
      TW_TRY(ctx.Err());
      return Unexpected(ErrCanceled);
    }
    return Ok();
  }

  void Release() {
    {
      MutexLock lock(mu_);
      ++free_;
    }
    // Every waiter looks: one woken for a slot may have been cancelled meanwhile.
    cv_.SignalAll();
  }

 private:
  explicit Slots(int n) : free_(n) {}

  Mutex mu_;
  CondVar cv_;
  int free_ GUARDED_BY(mu_);
};

struct SlotHeld {
  ~SlotHeld() { Slots::Get().Release(); }
};

// Feeds a decoder from a reader, in the decoder's own thread. A failed read is kept, to be
// reported as itself rather than as a file that does not decode.
struct Feed {
  ByteReader* reader = nullptr;
  bool ended = false;
  std::optional<Error> failed;
};

gint64 readFeed(VipsSourceCustom*, void* buf, gint64 len, Feed* f) {
  if (f->failed) return -1;
  if (f->ended || len <= 0) return 0;
  auto chunk = f->reader->Read(static_cast<size_t>(std::min<gint64>(len, kReadChunk)));
  if (!chunk) {
    f->failed = std::move(chunk).error();
    return -1;
  }
  if (chunk->empty()) f->ended = true;
  std::memcpy(buf, chunk->data(), chunk->size());
  return static_cast<gint64>(chunk->size());
}

// One conversion's pipeline. Pixels are decoded only when the encoder pulls them, so a
// file that turns out not to decode fails there, among failures that are not the file's:
// the stage after the loader (watched) tells them apart.
struct Conversion {
  Feed* feed = nullptr;
  std::atomic<bool> decodeFailed{false};

  // The error for a failed libvips call.
  Error failed(const char* step) {
    if (feed && feed->failed) {
      vips_error_clear();
      return *feed->failed;
    }
    if (decodeFailed) return bad();
    // The buffer is shared by every thread: the text may be another conversion's. It is
    // only logged.
    char* text = vips_error_buffer_copy();
    Error err = Errorf("attachments: %s: libvips: %s", step, std::string(text ? text : ""));
    g_free(text);
    return err;
  }

  // A loader that failed before any pixel was asked for: the file's header is at fault.
  Error loadFailed() {
    if (feed && feed->failed) {
      vips_error_clear();
      return *feed->failed;
    }
    return bad();
  }

  // What libvips reported is dropped: its buffer is shared by every thread, so the text
  // could belong to another conversion.
  static Error bad() {
    vips_error_clear();
    return Error(ErrBadImage);
  }
};

int watchedGenerate(VipsRegion* out, void* seq, void*, void* b, gboolean*) {
  auto* in = static_cast<VipsRegion*>(seq);
  if (vips_region_prepare(in, &out->valid) != 0) {
    static_cast<Conversion*>(b)->decodeFailed = true;
    return -1;
  }
  return vips_region_region(out, in, &out->valid, out->valid.left, out->valid.top);
}

// The loader's image behind a stage that marks the conversion when its pixels fail.
Result<Image> watched(Image loaded, Conversion& c) {
  Image out(vips_image_new());
  if (vips_image_pipelinev(out.get(), VIPS_DEMAND_STYLE_ANY, loaded.get(), nullptr) != 0 ||
      vips_image_generate(out.get(), vips_start_one, watchedGenerate, vips_stop_one, loaded.get(), &c) != 0) {
    return Unexpected(c.failed("watch the decoder"));
  }
  // The stage's image owns the loader's from now on.
  vips_object_local(out.get(), loaded.release());
  return out;
}

Result<> checkTarget(int64_t w, int64_t h) {
  if (w > kMaxVariantSide || h > kMaxVariantSide) {
    return Unexpected(Error::WithKind(
        ErrVariantTooLarge, Sprintf("attachments: requested image size %dx%d too large (at most %d pixels a side)", w,
                                    h, kMaxVariantSide)));
  }
  return Ok();
}

// 8-bit sRGB, with alpha when the source has it.
Result<Image> toRGB(Image img, Conversion& c) {
  VipsImage* out = nullptr;
  if (vips_image_guess_interpretation(img.get()) != VIPS_INTERPRETATION_sRGB) {
    if (vips_colourspace(img.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
      return Unexpected(c.failed("convert to sRGB"));
    }
    img.reset(out);
  }
  if (vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR) {
    if (vips_cast_uchar(img.get(), &out, nullptr) != 0) return Unexpected(c.failed("convert to 8 bits"));
    img.reset(out);
  }
  return img;
}

// The whole factor to shrink by before the kernel reduces by `factor`, 1 for none.
int boxShrink(double factor) { return factor > kMaxKernelReduce ? static_cast<int>(factor / kMinKernelReduce) : 1; }

// Scales the whole image to exactly w x h with the Catmull-Rom kernel, over premultiplied
// alpha so that transparent pixels do not darken their neighbours.
Result<Image> resizeImageTo(Image img, int64_t w, int64_t h, Conversion& c) {
  VipsImage* out = nullptr;
  bool alpha = vips_image_hasalpha(img.get());
  if (alpha) {
    if (vips_premultiply(img.get(), &out, nullptr) != 0) return Unexpected(c.failed("premultiply"));
    img.reset(out);
  }
  int hshrink = boxShrink(static_cast<double>(vips_image_get_width(img.get())) / w);
  int vshrink = boxShrink(static_cast<double>(vips_image_get_height(img.get())) / h);
  if (hshrink > 1 || vshrink > 1) {
    if (vips_shrink(img.get(), &out, hshrink, vshrink, nullptr) != 0) return Unexpected(c.failed("shrink"));
    img.reset(out);
  }
  double hscale = static_cast<double>(w) / vips_image_get_width(img.get());
  double vscale = static_cast<double>(h) / vips_image_get_height(img.get());
  // No reducing gap: what is left of the reduction is the kernel's alone.
  if (vips_resize(img.get(), &out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_CUBIC, "gap", 0.0, nullptr) != 0) {
    return Unexpected(c.failed("resize"));
  }
  img.reset(out);
  if (alpha) {
    if (vips_unpremultiply(img.get(), &out, nullptr) != 0) return Unexpected(c.failed("unpremultiply"));
    img.reset(out);
  }
  if (vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR) {
    if (vips_cast_uchar(img.get(), &out, nullptr) != 0) return Unexpected(c.failed("convert to 8 bits"));
    img.reset(out);
  }
  // Rounding inside the resampler may leave a side one pixel off.
  int64_t gotW = vips_image_get_width(img.get()), gotH = vips_image_get_height(img.get());
  if (gotW > w || gotH > h) {
    if (vips_crop(img.get(), &out, 0, 0, std::min(gotW, w), std::min(gotH, h), nullptr) != 0) {
      return Unexpected(c.failed("crop"));
    }
    img.reset(out);
  }
  if (gotW < w || gotH < h) {
    if (vips_embed(img.get(), &out, 0, 0, w, h, "extend", VIPS_EXTEND_COPY, nullptr) != 0) {
      return Unexpected(c.failed("extend"));
    }
    img.reset(out);
  }
  return img;
}

int loadRaster(VipsSource* src, bool jpeg, int shrink, VipsImage** out) {
  return jpeg ? vips_jpegload_source(src, out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR,
                                     "shrink", shrink, nullptr)
              : vips_pngload_source(src, out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
}

// The JPEG decoder scales by 1/2, 1/4 or 1/8 in the DCT, far cheaper than decoding every
// pixel; taken only where the kernel would leave kMaxKernelReduce behind anyway.
int jpegShrink(int64_t w, int64_t h, int64_t tw, int64_t th) {
  double factor = std::min(static_cast<double>(w) / tw, static_cast<double>(h) / th);
  if (factor <= kMaxKernelReduce) return 1;
  int s = 1;
  while (s < 8 && 2 * s <= factor / kMinKernelReduce) s *= 2;
  return s;
}

Result<Image> rasterVariant(VipsSource* src, bool jpeg, const imageDims& dims, Conversion& c) {
  // The header first: the bounds are checked before a pixel is decoded.
  VipsImage* out = nullptr;
  if (loadRaster(src, jpeg, 1, &out) != 0) return Unexpected(c.loadFailed());
  Image head(out);
  int64_t w = vips_image_get_width(out), h = vips_image_get_height(out);
  int interlaced = 0;
  if (vips_image_get_typeof(out, "interlaced") != 0 && vips_image_get_int(out, "interlaced", &interlaced) != 0) {
    interlaced = 0;
  }
  head.reset();
  if (w * h > kMaxSourcePixels) {
    return Unexpected(Error::WithKind(
        ErrVariantTooLarge,
        Sprintf("attachments: image of %dx%d too large to convert (at most %d pixels)", w, h, kMaxSourcePixels)));
  }
  // Their decoders hold the whole image before the first line comes out.
  if (interlaced && w * h > kMaxInterlacedPixels) {
    return Unexpected(Error::WithKind(
        ErrVariantTooLarge, Sprintf("attachments: progressive image of %dx%d too large to convert (at most %d pixels)",
                                    w, h, kMaxInterlacedPixels)));
  }
  auto [tw, th] = resolve(dims, w, h);
  TW_TRY(checkTarget(tw, th));

  // The bytes read for the header were kept: the decoder starts again from the first.
  if (vips_source_rewind(src) != 0) return Unexpected(c.failed("rewind"));
  if (loadRaster(src, jpeg, jpeg ? jpegShrink(w, h, tw, th) : 1, &out) != 0) return Unexpected(c.loadFailed());
  Image img(out);
  TW_ASSIGN_OR_RETURN(img, watched(std::move(img), c));
  TW_ASSIGN_OR_RETURN(img, toRGB(std::move(img), c));
  if (vips_image_get_width(img.get()) != tw || vips_image_get_height(img.get()) != th) {
    TW_ASSIGN_OR_RETURN(img, resizeImageTo(std::move(img), tw, th, c));
  }
  return img;
}

Result<Image> rasterizeSVG(std::string_view data, const imageDims& dims, Conversion& c) {
  auto [vw, vh] = svgViewBox(data);
  auto [w, h] = resolve(dims, vw, vh);
  TW_TRY(checkTarget(w, h));
  TW_TRY(checkDrawing(data));
  void* buf = const_cast<char*>(data.data());
  // The drawing's own size first, then drawn at the scale that covers the target.
  VipsImage* out = nullptr;
  if (vips_svgload_buffer(buf, data.size(), &out, nullptr) != 0) return Unexpected(c.loadFailed());
  Image natural(out);
  double nw = vips_image_get_width(out), nh = vips_image_get_height(out);
  natural.reset();
  double scale = std::clamp(std::max(w / nw, h / nh), 0.001, 100000.0);
  double dw = nw * scale, dh = nh * scale;
  // The rasteriser draws the whole canvas at once.
  if (dw > 4.0 * kMaxVariantSide || dh > 4.0 * kMaxVariantSide || dw * dh > static_cast<double>(kMaxDrawnPixels)) {
    return Unexpected(
        Error::WithKind(ErrVariantTooLarge,
                        Sprintf("attachments: drawing too large to rasterise (at most %d pixels)", kMaxDrawnPixels)));
  }
  if (vips_svgload_buffer(buf, data.size(), &out, "scale", scale, "access", VIPS_ACCESS_SEQUENTIAL, nullptr) != 0) {
    return Unexpected(c.loadFailed());
  }
  Image img(out);
  TW_ASSIGN_OR_RETURN(img, watched(std::move(img), c));
  TW_ASSIGN_OR_RETURN(img, toRGB(std::move(img), c));
  if (vips_image_get_width(img.get()) != w || vips_image_get_height(img.get()) != h) {
    TW_ASSIGN_OR_RETURN(img, resizeImageTo(std::move(img), w, h, c));
  }
  return img;
}

gint64 appendOut(VipsTargetCustom*, const void* data, gint64 len, std::string* out) {
  try {
    out->append(static_cast<const char*>(data), static_cast<size_t>(len));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return len;
}

Result<imageVariantResult> encodeAs(Image img, std::string_view format, Conversion& c) {
  VipsImage* out = nullptr;
  imageVariantResult r;
  const bool jpeg = format == "jpg" || format == "jpeg";
  if (!jpeg && format != "png") return Unexpected(ErrNoConversion);
  if (jpeg && vips_image_hasalpha(img.get())) {
    VipsArrayDouble* white = vips_array_double_newv(3, 255.0, 255.0, 255.0);
    int rc = vips_flatten(img.get(), &out, "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (rc != 0) return Unexpected(c.failed("flatten"));
    img.reset(out);
    if (vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR) {
      if (vips_cast_uchar(img.get(), &out, nullptr) != 0) return Unexpected(c.failed("convert to 8 bits"));
      img.reset(out);
    }
  }
  r.Width = vips_image_get_width(img.get());
  r.Height = vips_image_get_height(img.get());
  // Written straight into the result, which has room for the raw pixels: the encoded
  // bytes are held once, and pages reserved but not written are never touched.
  r.Data.reserve(static_cast<size_t>(r.Width * r.Height * vips_image_get_bands(img.get())) + (64 << 10));
  std::unique_ptr<VipsTargetCustom, Unref> target(vips_target_custom_new());
  g_signal_connect(target.get(), "write", G_CALLBACK(appendOut), &r.Data);
  if (jpeg) {
    if (vips_jpegsave_target(img.get(), VIPS_TARGET(target.get()), "Q", kJpegQuality, "strip", TRUE, nullptr) != 0) {
      return Unexpected(c.failed("encode JPEG"));
    }
    r.Ext = "jpg";
    r.Mime = "image/jpeg";
  } else {
    if (vips_pngsave_target(img.get(), VIPS_TARGET(target.get()), "strip", TRUE, nullptr) != 0) {
      return Unexpected(c.failed("encode PNG"));
    }
    r.Ext = "png";
    r.Mime = "image/png";
  }
  return r;
}

bool encodable(std::string_view format) { return format == "jpg" || format == "jpeg" || format == "png"; }

// The whole drawing; ErrNoConversion past kMaxDrawingBytes.
Result<std::string> readDrawing(ByteReader& in) {
  std::string data;
  while (true) {
    TW_ASSIGN_OR_RETURN(std::string chunk, in.Read(kReadChunk));
    if (chunk.empty()) return data;
    if (data.size() + chunk.size() > static_cast<size_t>(kMaxDrawingBytes)) return Unexpected(ErrNoConversion);
    data += chunk;
  }
}

}  // namespace

int conversionSlots() {
  static const int n = std::clamp<int>(static_cast<int>(std::thread::hardware_concurrency()), 2, 64);
  return n;
}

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

Result<imageVariantResult> imageVariant(const Context& ctx, const SourceOpener& open, std::string_view ext,
                                        std::string_view format, const imageDims& dims) {
  TW_TRY(convertible(ext, format));
  TW_TRY(Slots::Get().Acquire(ctx));
  SlotHeld held;
  TW_ASSIGN_OR_RETURN(std::unique_ptr<ByteReader> reader, open());
  Conversion c;
  if (ext == "svg") {
    TW_ASSIGN_OR_RETURN(std::string data, readDrawing(*reader));
    reader.reset();
    if (format.empty() || format == "svg") {
      auto [w, h] = svgViewBox(data);
      return imageVariantResult{std::move(data), "svg", "image/svg+xml", w, h};
    }
    TW_TRY(initVips());
    TW_ASSIGN_OR_RETURN(Image img, rasterizeSVG(data, dims, c));
    return encodeAs(std::move(img), format, c);
  }
  TW_TRY(initVips());
  Feed feed;
  feed.reader = reader.get();
  c.feed = &feed;
  std::unique_ptr<VipsSourceCustom, Unref> src(vips_source_custom_new());
  g_signal_connect(src.get(), "read", G_CALLBACK(readFeed), &feed);
  TW_ASSIGN_OR_RETURN(Image img, rasterVariant(VIPS_SOURCE(src.get()), ext == "jpg", dims, c));
  return encodeAs(std::move(img), ext == "jpg" ? "jpg" : format.empty() ? "png" : format, c);
}

Result<imageVariantResult> imageVariant(std::string_view data, std::string_view ext, std::string_view format,
                                        const imageDims& dims) {
  return imageVariant(
      Context::Background(),
      [data]() -> Result<std::unique_ptr<ByteReader>> { return std::make_unique<StringReader>(std::string(data)); },
      ext, format, dims);
}

}  // namespace tw::attachments
