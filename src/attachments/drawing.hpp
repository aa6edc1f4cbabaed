// What an SVG may hold before it is rasterised. The rasteriser decodes every image a
// drawing embeds at the image's own size, whatever size the drawing is drawn at, so a few
// kilobytes of `data:` PNG can cost gigabytes; it also follows references to other
// documents. Such drawings are refused before the rasteriser sees them.
//
// Thread-safe.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace tw::attachments {

// Success when `svg` is well-formed XML that refers to nothing outside itself: no image
// element, no XInclude, no style sheet instruction, no external entity, no `href` other
// than a link's or a "#fragment", and no `data:` URL in any attribute or style sheet
// (after entities, character references and CSS escapes are resolved). ErrBadImage when
// it does not parse; ErrDrawingRefused otherwise.
Result<> checkDrawing(std::string_view svg);

}  // namespace tw::attachments
