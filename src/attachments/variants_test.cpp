// Image variants: target sizes, names, view boxes, and conversions of real JPEG, PNG and
// SVG files, including corrupt and oversized ones.
#include "attachments/variants.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "attachments/model.hpp"
#include "attachments/test_images.hpp"
#include "base/encoding.hpp"

namespace tw::attachments {
namespace {

using testimages::Decode;
using testimages::Pixel;

// Each case goes through the branch of resolve that its given fields pick. Width 300 of 1000 x 600
// gives round(300 * 600 / 1000) = 180, and Height 300 gives round(300 * 1000 / 600) = 500. A Scale
// outside 1..100, such as 150 or -3, falls back to 100. Scale 1 of 50 x 50 truncates 50 * 1 / 100
// to 0, which the final max raises to 1.
TEST(Variants, Resolve) {
  struct Case {
    imageDims dims;
    int64_t w, h, wantW, wantH;
  };
  // In the last case 1e12 * 1000000 / 1 = 1e18 would pass the cap, so the rounding lambda clamps
  // it to 1e15 before converting to int64_t. Width 5 of 10 x 3 gives 1.5, which std::round takes
  // to 2.
  const Case cases[] = {
      {{.Scale = 50}, 1000, 600, 500, 300},
      {{.Scale = 150}, 1000, 600, 1000, 600},  // a percentage never enlarges
      {{.Scale = -3}, 1000, 600, 1000, 600},
      {{.Width = 300}, 1000, 600, 300, 180},
      {{.Height = 300}, 1000, 600, 500, 300},
      {{.Width = 2000, .Height = 10}, 1000, 600, 2000, 10},  // both given: exactly those, enlarging too
      {{}, 1000, 600, 1000, 600},
      {{.Width = 5}, 10, 3, 5, 2},    // 1.5 rounds away from zero
      {{.Width = 1}, 1000, 1, 1, 1},  // never below 1
      {{.Scale = 1}, 50, 50, 1, 1},
      {{.Width = 1000000000000}, 1, 1000000, 1000000000000, 1000000000000000},  // no overflow
  };
  for (const auto& c : cases) {
    // Names the inputs of a failing case, since the table entries carry no names of their own.
    SCOPED_TRACE(std::to_string(c.dims.Scale) + "% " + std::to_string(c.dims.Width) + "x" +
                 std::to_string(c.dims.Height) + " of " + std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(resolve(c.dims, c.w, c.h), std::make_pair(c.wantW, c.wantH));
  }
}

// extOf works from the last dot, so "archive.tar.gz" gives "gz", and ".png" with its dot at index
// 0 still gives "png". "photo.JPEG" is lowercased before "jpeg" is mapped to "jpg".
TEST(Variants, ExtensionOfAName) {
  const std::pair<std::string, std::string> cases[] = {
      {"photo.JPEG", "jpg"}, {"a.jpg", "jpg"}, {"archive.tar.gz", "gz"}, {"noext", ""}, {"dot.", ""},
      {".png", "png"},       {"", ""},         {"x.Svg", "svg"},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(extOf(name), ext) << name;
}

// The second case passes the scanner over a processing instruction, a comment holding a decoy svg,
// and a DOCTYPE whose internal subset has a '>' before its ']'. Its comma-separated box truncates
// 300.9 and 40.2 to 300 and 40. A viewBox on a child element is ignored. Each side below 1 or NaN
// becomes 512 independently, 1e20 is capped at 1e9, and a leading '+' is skipped before
// from_chars. Three numbers, a non-svg root, an unclosed quote or no '<' at all give 512 for both
// sides.
TEST(Variants, ViewBox) {
  const std::pair<std::string, std::pair<int64_t, int64_t>> cases[] = {
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"></svg>)", {200, 100}},
      {R"(<?xml version="1.0"?><!-- <svg viewBox="0 0 1 1"> --><!DOCTYPE svg [<!ENTITY a "b">]>)"
       R"(<svg viewBox='10,10,300.9,40.2' width="5"/>)",
       {300, 40}},
      {R"(<svg width="100" height="100"><g viewBox="0 0 7 7"/></svg>)", {512, 512}},
      {R"(<svg viewBox="0 0 0 0"/>)", {512, 512}},
      {R"(<svg viewBox="0 0 -5 20"/>)", {512, 20}},
      {R"(<svg viewBox="0 0 1e20 +3"/>)", {1000000000, 3}},
      {R"(<svg viewBox="0 0 nan 3"/>)", {512, 3}},
      {R"(<svg viewBox="0 0 10"/>)", {512, 512}},
      {R"(<svg:svg xmlns:svg="http://www.w3.org/2000/svg" viewBox="0 0 64 32"/>)", {64, 32}},
      {R"(<html viewBox="0 0 64 32"/>)", {512, 512}},
      {R"(<svg viewBox="0 0 64 32)", {512, 512}},
      {"", {512, 512}},
  };
  for (const auto& [svg, want] : cases) EXPECT_EQ(svgViewBox(svg), want) << svg;
}

// The view box is 200 x 100, and the red rect covers only its left half. The conversions below
// still succeed with the unknown element in the drawing.
const std::string kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100">)"
                         R"(<rect x="0" y="0" width="100" height="100" fill="#ff0000"/><unknown-element/></svg>)";

// The target sizes follow resolve. PNG Height 60 of 1000 x 600 gives width round(60 * 1000 / 600)
// = 100, and the SVG at Width 50 gives 50 * 100 / 200 = 25. A JPEG source is always encoded as
// "jpg" whatever format is asked, and convertible accepts jpg with any format, so "png" there is
// not refused.
TEST(Variants, Conversions) {
  const std::string jpeg = testimages::Jpeg(1000, 600);
  const std::string png = testimages::Png(1000, 600, true);
  const std::string noBox = R"(<svg xmlns="http://www.w3.org/2000/svg"><circle cx="5" cy="5" r="4"/></svg>)";
  struct Case {
    std::string name, data, ext, format;
    imageDims dims;
    std::string wantMime, wantFormat;
    int64_t wantW, wantH;
  };
  const Case cases[] = {
      {"jpeg asked as png stays jpeg", jpeg, "jpg", "png", {.Width = 300}, "image/jpeg", "jpeg", 300, 180},
      {"jpeg at its own size", jpeg, "jpg", "", {}, "image/jpeg", "jpeg", 1000, 600},
      {"png scaled by half keeps png", png, "png", "", {.Scale = 50}, "image/png", "png", 500, 300},
      {"png enlarged to exact sides", png, "png", "png", {.Width = 1200, .Height = 100}, "image/png", "png", 1200, 100},
      {"png as jpeg", png, "png", "jpeg", {.Height = 60}, "image/jpeg", "jpeg", 100, 60},
      {"svg rasterised from its view box", kSvg, "svg", "png", {}, "image/png", "png", 200, 100},
      {"svg rasterised to a width", kSvg, "svg", "jpg", {.Width = 50}, "image/jpeg", "jpeg", 50, 25},
      {"svg without a view box is 512 square", noBox, "svg", "png", {}, "image/png", "png", 512, 512},
      {"svg stretched", kSvg, "svg", "png", {.Width = 40, .Height = 40}, "image/png", "png", 40, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes through the in-memory overload, which opens a StringReader under Context::Background().
    auto v = imageVariant(c.data, c.ext, c.format, c.dims);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->Mime, c.wantMime);
    EXPECT_EQ(v->Ext, c.wantFormat == "jpeg" ? "jpg" : "png");
    EXPECT_EQ(std::make_pair(v->Width, v->Height), std::make_pair(c.wantW, c.wantH));
    // The result is decoded again, so the reported size and MIME type are checked against what the
    // bytes really hold.
    auto d = Decode(v->Data);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.format, c.wantFormat);
    EXPECT_EQ(std::make_pair(int64_t{d.width}, int64_t{d.height}), std::make_pair(c.wantW, c.wantH));
  }
}

// Half of 1000 x 600 is 500 x 300, with the colour boundary at x = 250. The alpha is premultiplied
// around the resize, so the opaque red side keeps exactly 255, 0, 0.
TEST(Variants, TransparencyAndColour) {
  const std::string png = testimages::Png(1000, 600, true);
  // Kept in a PNG: the left half stays transparent, the right half opaque red.
  auto kept = imageVariant(png, "png", "", {.Scale = 50});
  ASSERT_TRUE(kept);
  ASSERT_EQ(Decode(kept->Data).bands, 4);
  EXPECT_EQ(Pixel(kept->Data, 10, 10)[3], 0);
  EXPECT_EQ(Pixel(kept->Data, 400, 10), (std::vector<double>{255, 0, 0, 255}));
  // Lost to white in a JPEG.
  auto flat = imageVariant(png, "png", "jpg", {.Scale = 50});
  ASSERT_TRUE(flat);
  ASSERT_EQ(Decode(flat->Data).bands, 3);
  for (double v : Pixel(flat->Data, 10, 10)) EXPECT_GE(v, 250);
  std::vector<double> red = Pixel(flat->Data, 400, 10);
  EXPECT_GE(red[0], 240);
  EXPECT_LE(red[1], 15);
  // The SVG's red square covers the left half of its view box, the rest is transparent.
  auto svg = imageVariant(kSvg, "svg", "png", {.Width = 400});
  ASSERT_TRUE(svg);
  std::vector<double> left = Pixel(svg->Data, 100, 100), right = Pixel(svg->Data, 300, 100);
  EXPECT_EQ(left, (std::vector<double>{255, 0, 0, 255}));
  EXPECT_EQ(right[3], 0);
}

// For "" or "svg" imageVariant returns the read bytes before libvips or checkDrawing is reached.
// The requested 7 x 9 is ignored, and the size reported is the view box's.
TEST(Variants, SvgWithoutFormatIsDeliveredUnchanged) {
  for (const char* format : {"", "svg"}) {
    auto v = imageVariant(kSvg, "svg", format, {.Width = 7, .Height = 9});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Data, kSvg);
    EXPECT_EQ(v->Ext, "svg");
    EXPECT_EQ(v->Mime, "image/svg+xml");
    EXPECT_EQ(std::make_pair(v->Width, v->Height), std::make_pair(int64_t{200}, int64_t{100}));
  }
}

// Unknown extensions and formats fail in convertible before a slot is taken. Content that
// contradicts its extension fails when the header is loaded. A truncated file's header loads, but
// its pixels fail only while encoding, and the watched stage turns that into ErrBadImage. Worked
// bounds for the 40 x 30 source: Width 8193 gives round(8193 * 30 / 40) = 6145, and Height 8000
// gives round(8000 * 40 / 30) = 10667. 20000 * 20000 = 4e8 passes 1e8, and 5000 * 4000 = 2e7
// passes 16777216.
TEST(Variants, RefusalsAndBadInput) {
  const std::string png = testimages::Png(40, 30, false);
  const std::string jpeg = testimages::Jpeg(40, 30);
  struct Case {
    std::string name, data, ext, format;
    imageDims dims;
    const Sentinel* want;
    std::string message;
  };
  // In the last case, with a natural size of 1 x 100000, the covering scale is max(200 / 1, 100 /
  // 100000) = 200. The canvas would then be 200 x 20000000, far past 4 * 8192 = 32768 on its
  // height.
  const Case cases[] = {
      {"gif", "GIF89a....", "gif", "", {}, &ErrNoConversion, ErrNoConversion.text},
      {"no extension", png, "", "png", {}, &ErrNoConversion, ErrNoConversion.text},
      {"png to an unknown format", png, "png", "webp", {}, &ErrNoConversion, ErrNoConversion.text},
      {"svg to an unknown format", kSvg, "svg", "gif", {}, &ErrNoConversion, ErrNoConversion.text},
      {"text named jpg", "not an image at all", "jpg", "", {.Width = 10}, &ErrBadImage, ErrBadImage.text},
      {"png named jpg", png, "jpg", "", {}, &ErrBadImage, ErrBadImage.text},
      {"truncated jpeg", jpeg.substr(0, jpeg.size() / 2), "jpg", "", {.Width = 10}, &ErrBadImage, ErrBadImage.text},
      {"truncated png", png.substr(0, png.size() - 20), "png", "", {}, &ErrBadImage, ErrBadImage.text},
      {"empty png", "", "png", "", {}, &ErrBadImage, ErrBadImage.text},
      {"broken svg", "<svg viewBox='0 0 10 10'><rect", "svg", "png", {}, &ErrBadImage, ErrBadImage.text},
      {"width past the bound",
       png,
       "png",
       "",
       {.Width = 8193},
       &ErrVariantTooLarge,
       "attachments: requested image size 8193x6145 too large (at most 8192 pixels a side)"},
      {"width past the bound through the ratio",
       png,
       "png",
       "",
       {.Height = 8000},
       &ErrVariantTooLarge,
       "attachments: requested image size 10667x8000 too large (at most 8192 pixels a side)"},
      {"huge view box",
       R"(<svg viewBox="0 0 20000 10"/>)",
       "svg",
       "png",
       {},
       &ErrVariantTooLarge,
       "attachments: requested image size 20000x10 too large (at most 8192 pixels a side)"},
      {"decompression bomb",
       testimages::PngClaiming(20000, 20000),
       "png",
       "",
       {.Width = 100},
       &ErrVariantTooLarge,
       "attachments: image of 20000x20000 too large to convert (at most 100000000 pixels)"},
      // Their decoders hold the whole image: a lower bound.
      {"large progressive jpeg",
       testimages::Blank(5000, 4000, ".jpg[interlace]"),
       "jpg",
       "",
       {.Width = 100},
       &ErrVariantTooLarge,
       "attachments: progressive image of 5000x4000 too large to convert (at most 16777216 pixels)"},
      {"large interlaced png",
       testimages::Blank(5000, 4000, ".png[interlace]"),
       "png",
       "",
       {.Width = 100},
       &ErrVariantTooLarge,
       "attachments: progressive image of 5000x4000 too large to convert (at most 16777216 pixels)"},
      {"drawing drawn far past its target",
       R"(<svg width="1" height="100000" viewBox="0 0 200 100"/>)",
       "svg",
       "png",
       {},
       &ErrVariantTooLarge,
       "attachments: drawing too large to rasterise (at most 67108864 pixels)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = imageVariant(c.data, c.ext, c.format, c.dims);
    ASSERT_FALSE(v);
    EXPECT_TRUE(Is(v.error(), *c.want)) << v.error().message();
    // The message is compared in full, so any change to an error's wording or its numbers shows up
    // here.
    EXPECT_EQ(v.error().message(), c.message);
  }
}

// These reductions run through the JPEG decoder's shrink and boxShrink. 8000 x 6000 to width 8 is
// a factor of 1000, so jpegShrink doubles s up to 8 (2s <= 250). 12000 to 12 gives boxShrink(1000)
// = 250, leaving 48 for the kernel to take to 12, a factor of 4. When the resampler's rounding
// leaves a side off by one, the crop or embed in resizeImageTo brings it to the exact size.
TEST(Variants, LargeReductionsGiveTheRequestedSize) {
  struct Case {
    std::string name, data, ext;
    imageDims dims;
    int64_t wantW, wantH;
  };
  const Case cases[] = {
      {"jpeg by 1000", testimages::Blank(8000, 6000, ".jpg"), "jpg", {.Width = 8}, 8, 6},
      {"png by 1000", testimages::Blank(12000, 3000, ".png"), "png", {.Width = 12}, 12, 3},
      {"png by 1200 across and 2 down",
       testimages::Blank(6000, 6000, ".png"),
       "png",
       {.Width = 5, .Height = 3000},
       5,
       3000},
      {"png to a single pixel", testimages::Blank(9000, 700, ".png"), "png", {.Width = 1, .Height = 1}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = imageVariant(c.data, c.ext, "", c.dims);
    ASSERT_TRUE(v) << v.error().message();
    auto d = Decode(v->Data);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(std::make_pair(int64_t{d.width}, int64_t{d.height}), std::make_pair(c.wantW, c.wantH));
  }
  // The halves survive a reduction by 500: red on the left, blue on the right.
  auto v = imageVariant(testimages::Png(2000, 1000, false), "png", "", {.Width = 4});
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(Pixel(v->Data, 0, 0), (std::vector<double>{255, 0, 0}));
  EXPECT_EQ(Pixel(v->Data, 3, 1), (std::vector<double>{0, 0, 255}));
}

// checkDrawing runs in rasterizeSVG after the target check and before any vips_svgload_buffer
// call. So each of these drawings is refused before the rasteriser parses it, including references
// hidden behind entities, character references, a tab or CSS escapes.
TEST(Variants, DrawingsThatEmbedOrReferToFilesAreRefused) {
  const std::string open =
      R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 200 100">)~";
  // 47 KB of SVG whose PNG decodes to 6000 x 6000 pixels (the rasteriser took 290 MB).
  const std::string bomb = open + R"~(<image width="200" height="100" xlink:href="data:image/png;base64,)~" +
                           Base64Encode(testimages::Blank(6000, 6000, ".png")) + R"~("/></svg>)~";
  const std::string dot = "data:image/png;base64," + Base64Encode(testimages::Png(1, 1, false));
  const std::pair<std::string, std::string> refused[] = {
      {"data: png in an image", bomb},
      {"image by file name", open + R"~(<image href="photo.png" width="9" height="9"/></svg>)~"},
      {"filter image", open + R"~(<filter id="f"><feImage href=")~" + dot +
                           R"~("/></filter><rect width="9" height="9" filter="url(#f)"/></svg>)~"},
      {"use of another document", open + R"~(<use href="other.svg#a"/></svg>)~"},
      {"data: url built from entities", R"~(<!DOCTYPE svg [<!ENTITY d "da"><!ENTITY t "ta:image/svg+xml,x">]>)~" +
                                            open + R"~(<rect width="9" height="9" fill="url(&d;&t;#a)"/></svg>)~"},
      {"character references",
       open + R"~(<rect width="9" height="9" fill="url(&#100;ata:image/svg+xml,x#a)"/></svg>)~"},
      {"tab inside the scheme",
       open + "<rect width=\"9\" height=\"9\" fill=\"url(da&#9;ta:image/svg+xml,x#a)\"/></svg>"},
      {"css escapes in a style sheet",
       open + R"~(<style>rect { fill: url(\64 ata:image/svg+xml,x#a) }</style><rect width="9" height="9"/></svg>)~"},
      {"xinclude",
       open + R"~(<xi:include xmlns:xi="http://www.w3.org/2001/XInclude" href="/etc/passwd" parse="text"/></svg>)~"},
      {"style sheet instruction", R"~(<?xml-stylesheet href="s.css"?>)~" + open + "</svg>"},
      {"external entity",
       R"~(<!DOCTYPE svg [<!ENTITY e SYSTEM "file:///etc/passwd">]>)~" + open + "<text>&e;</text></svg>"},
  };
  for (const auto& [name, svg] : refused) {
    SCOPED_TRACE(name);
    // Every case asks for a PNG, so every drawing goes through the rasterising path that
    // checkDrawing guards.
    auto v = imageVariant(svg, "svg", "png", {});
    ASSERT_FALSE(v);
    EXPECT_TRUE(Is(v.error(), ErrDrawingRefused)) << v.error().message();
  }
  // Links, references inside the drawing and the word "metadata:" are fine.
  const std::string kept = open +
                           R"~(<defs><linearGradient id="g"><stop offset="0" stop-color="red"/></linearGradient>)~"
                           R"~(<rect id="r" width="50" height="50" aria-label="metadata: none"/></defs>)~"
                           R"~(<a href="https://example.org/"><use xlink:href="#r" fill="url(#g)"/></a></svg>)~";
  // The gradient's only stop is red, and the used rect takes its fill from the use element. That
  // is why (10, 10) comes out opaque red while the external link and the in-document references
  // pass.
  auto v = imageVariant(kept, "svg", "png", {});
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(std::make_pair(v->Width, v->Height), std::make_pair(int64_t{200}, int64_t{100}));
  EXPECT_EQ(Pixel(v->Data, 10, 10), (std::vector<double>{255, 0, 0, 255}));
  // Delivered as it is, the drawing is not drawn here: nothing to refuse.
  auto asIs = imageVariant(bomb, "svg", "", {});
  ASSERT_TRUE(asIs);
  EXPECT_EQ(asIs->Data, bomb);
}

// A reader that fails after its first bytes.
class FailingReader final : public ByteReader {
 public:
  explicit FailingReader(std::string head) : head_(std::move(head)) {}
  // Hands out its head in pieces of at most `max` and never returns the empty read that marks the
  // end. So the next read after the head is gone fails instead of ending the stream.
  Result<std::string> Read(size_t max) override {
    if (head_.empty()) return Unexpected(Error::New("disk on fire"));
    std::string out = head_.substr(0, max);
    head_.erase(0, out.size());
    return out;
  }

 private:
  std::string head_;
};

// A cut at 20 bytes fails while the header loads, and loadFailed returns the feed's error. At half
// the file the header passes and the reader fails while pixels are pulled. There
// Conversion::failed checks feed->failed before decodeFailed, so the store's error wins over
// ErrBadImage.
TEST(Variants, StoreFailuresAreNotTheFilesFault) {
  const std::string png = testimages::Png(400, 300, false);
  const std::string jpeg = testimages::Jpeg(400, 300);
  // Failing within the header, and among the pixels (found only while encoding).
  for (const auto& [data, ext, cut] : {std::tuple{png, "png", size_t{20}}, std::tuple{png, "png", png.size() / 2},
                                       std::tuple{jpeg, "jpg", jpeg.size() / 2}}) {
    SCOPED_TRACE(std::string(ext) + " cut at " + std::to_string(cut));
    auto v = imageVariant(
        Context::Background(),
        [&]() -> Result<std::unique_ptr<ByteReader>> { return std::make_unique<FailingReader>(data.substr(0, cut)); },
        ext, "", {.Width = 10});
    ASSERT_FALSE(v);
    EXPECT_FALSE(Is(v.error(), ErrBadImage));
    EXPECT_EQ(v.error().message(), "disk on fire");
  }
  // The opener's own error is returned as it is, after the slot was taken and released by
  // SlotHeld.
  auto unopened = imageVariant(
      Context::Background(), []() -> Result<std::unique_ptr<ByteReader>> { return Unexpected(ErrAttachmentNotFound); },
      "png", "", {});
  ASSERT_FALSE(unopened);
  EXPECT_TRUE(Is(unopened.error(), ErrAttachmentNotFound));
}

TEST(Variants, FilesAreOpenedOnlyOnceASlotIsHeld) {
  const std::string png = testimages::Png(40, 30, false);
  std::mutex mu;
  std::condition_variable cv;
  int opened = 0;
  bool release = false;
  // Every slot taken by a conversion whose file is still opening.
  auto blockingOpen = [&]() -> Result<std::unique_ptr<ByteReader>> {
    std::unique_lock lock(mu);
    ++opened;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return std::make_unique<StringReader>(png);
  };
  std::vector<std::thread> holders;
  // One holder per slot, as conversionSlots reports, so no slot is left free for the late
  // conversion.
  for (int i = 0; i < conversionSlots(); ++i) {
    holders.emplace_back([&] { EXPECT_TRUE(imageVariant(Context::Background(), blockingOpen, "png", "", {})); });
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return opened == conversionSlots(); });
  }
  // One more waits for a slot without opening its file, and gives up when cancelled.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  bool openedLate = false;
  // If cancel() runs before this thread reaches Acquire, ctx.Done() is already true, so the wait
  // loop is skipped and the result is still ErrCanceled. Either order therefore gives the same
  // outcome.
  std::thread late([&, ctx = ctx] {
    auto v = imageVariant(ctx,
                          [&]() -> Result<std::unique_ptr<ByteReader>> {
                            openedLate = true;
                            return std::make_unique<StringReader>(png);
                          },
                          "png", "", {});
    ASSERT_FALSE(v);
    EXPECT_TRUE(Is(v.error(), ErrCanceled));
  });
  cancel();
  late.join();
  // The opener runs only after a slot is acquired, so a cancelled waiter never opens its file.
  EXPECT_FALSE(openedLate);
  {
    std::lock_guard lock(mu);
    // Set under the mutex so that no holder can check `release` and then miss the notify.
    release = true;
  }
  cv.notify_all();
  for (auto& t : holders) t.join();
  // The slots are free again.
  EXPECT_TRUE(imageVariant(png, "png", "jpg", {.Width = 4}));
}

// 6 threads each run 3 conversions, 18 in all, alternating JPEG and PNG at widths 50 to 55. With
// at least 2 slots and at most 64, these can contend for slots whenever fewer than 6 slots exist,
// and every one must still produce a decodable result of the asked width.
TEST(Variants, ConcurrentConversions) {
  const std::string png = testimages::Png(300, 200, true);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 3; ++k) {
        auto v = imageVariant(png, "png", i % 2 ? "jpg" : "png", {.Width = 50 + i});
        if (v && v->Width == 50 + i && Decode(v->Data).ok) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 18);
}

}  // namespace
}  // namespace tw::attachments
