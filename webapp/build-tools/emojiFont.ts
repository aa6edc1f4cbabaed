// Cuts the built-in icons out of Debian's colour emoji font (fonts-noto-color-emoji, SIL Open
// Font License 1.1) and hands the result to the app as `virtual:emoji-font`, whose default export
// is the font's address. The licence travels beside it in the build, as the licence asks.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Plugin } from 'vite';
import { BUILT_IN_ICONS, iconCodePoints } from '../src/lib/builtInIcons';

export const EMOJI_FONT = '/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf';
const EMOJI_FONT_LICENSE = '/usr/share/doc/fonts-noto-color-emoji/copyright';
const PYTHON = '/usr/bin/python3';
const ID = 'virtual:emoji-font';
const RESOLVED = `\0${ID}`;

function subset(): Buffer {
  const dir = mkdtempSync(join(tmpdir(), 'tw-emoji-'));
  try {
    const out = join(dir, 'emoji.woff2');
    const unicodes = iconCodePoints(BUILT_IN_ICONS)
      .map((p) => p.toString(16))
      .join(',');
    execFileSync(
      PYTHON,
      [
        '-m',
        'fontTools.subset',
        EMOJI_FONT,
        `--unicodes=${unicodes}`,
        '--layout-features=*',
        // The copyright and licence records stay in the font.
        '--name-IDs=*',
        '--flavor=woff2',
        `--output-file=${out}`,
      ],
      { stdio: ['ignore', 'ignore', 'pipe'] },
    );
    return readFileSync(out);
  } catch (err) {
    throw new Error(
      `cannot subset ${EMOJI_FONT} (needs fonts-noto-color-emoji, python3-fonttools and python3-brotli; ` +
        `scripts/setup.sh installs them): ${String(err)}`,
    );
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export function emojiFont(): Plugin {
  let serving = false;
  let font: Buffer | undefined;
  return {
    name: 'tw-emoji-font',
    configResolved(config) {
      serving = config.command === 'serve';
    },
    resolveId: (id) => (id === ID ? RESOLVED : undefined),
    load(id) {
      if (id !== RESOLVED) return undefined;
      font ??= subset();
      if (serving) return `export default ${JSON.stringify(`data:font/woff2;base64,${font.toString('base64')}`)};`;
      const ref = this.emitFile({ type: 'asset', name: 'emoji.woff2', source: font });
      this.emitFile({
        type: 'asset',
        fileName: 'emoji-font-license.txt',
        source: readFileSync(EMOJI_FONT_LICENSE),
      });
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },
  };
}
