// The icons the node ships with its built-in templates and modules, and the default icon of a
// template without one. The web app carries a colour font of exactly these as the last resort of
// its font stack, so that they draw on a system without a colour emoji font of its own.
export const BUILT_IN_ICONS = ['🔖', '🖥️', '📁', '📝', '🔌', '📚', '🧠', '🤖', '💻', '📄', '🧊', '🔑', '🧩'];

/** The family name of that font. */
export const EMOJI_FALLBACK_FAMILY = 'Tarnwick Emoji';

/** The code points of the icons, ascending and without repeats (variation selectors included). */
export function iconCodePoints(icons: readonly string[]): number[] {
  const points = new Set<number>();
  for (const icon of icons) {
    for (const ch of icon) points.add(ch.codePointAt(0) ?? 0);
  }
  return [...points].sort((a, b) => a - b);
}

/** A CSS unicode-range that covers exactly these code points, e.g. "U+FE0F, U+1F4C1". */
export const unicodeRange = (points: readonly number[]) =>
  points.map((p) => `U+${p.toString(16).toUpperCase()}`).join(', ');
