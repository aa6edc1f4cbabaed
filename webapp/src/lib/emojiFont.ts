import fontUrl from 'virtual:emoji-font';
import { BUILT_IN_ICONS, EMOJI_FALLBACK_FAMILY, iconCodePoints, unicodeRange } from './builtInIcons';

// Registers the built-in icons' font. The browser fetches it only when a page draws one of those
// icons and no font before it in the stack has the glyph.
export function addEmojiFallback() {
  if (typeof FontFace === 'undefined') return;
  document.fonts.add(
    new FontFace(EMOJI_FALLBACK_FAMILY, `url("${fontUrl}") format("woff2")`, {
      unicodeRange: unicodeRange(iconCodePoints(BUILT_IN_ICONS)),
      display: 'swap',
    }),
  );
}
