import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { BUILT_IN_ICONS, iconCodePoints, unicodeRange } from './builtInIcons';

const repo = new URL('../../../', import.meta.url);
const read = (path: string) => readFileSync(new URL(path, repo), 'utf8');

// Every icon the node seeds or falls back to, as the node's own sources spell them.
function nodeIcons(): string[] {
  const migrations = readdirSync(new URL('src/db/sqlite/', repo))
    .filter((name) => name.endsWith('.up.sql'))
    .map((name) => read(`src/db/sqlite/${name}`));
  const sources = [...migrations, read('src/modules/model.cpp'), read('src/templates/handlers.cpp')];
  return sources.flatMap((text) => text.match(/\p{Extended_Pictographic}\uFE0F?/gu) ?? []);
}

describe('built-in icons', () => {
  it('include every icon of the seeded templates, the built-in modules and the default', () => {
    const icons = nodeIcons();
    expect(icons.length).toBeGreaterThan(10);
    const covered = new Set(iconCodePoints(BUILT_IN_ICONS));
    expect(iconCodePoints(icons).filter((p) => !covered.has(p))).toEqual([]);
  });

  it('name their code points once each in ascending order, variation selector included', () => {
    expect(iconCodePoints(['🖥️', '📄', '🖥️'])).toEqual([0xfe0f, 0x1f4c4, 0x1f5a5]);
    expect(unicodeRange([0xfe0f, 0x1f4c4])).toBe('U+FE0F, U+1F4C4');
  });
});
