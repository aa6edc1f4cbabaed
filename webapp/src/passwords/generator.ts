// Random passwords for the password field: a length and the classes of characters to draw from.
import { t } from '../i18n';

export const CHARACTER_CLASSES = {
  lower: 'abcdefghijklmnopqrstuvwxyz',
  upper: 'ABCDEFGHIJKLMNOPQRSTUVWXYZ',
  digits: '0123456789',
  symbols: '!#$%&()*+,-./:;<=>?@[]^_{|}~',
} as const;

export type CharacterClass = keyof typeof CHARACTER_CLASSES;

export interface GeneratorOptions {
  length: number;
  classes: readonly CharacterClass[];
}

export const MAX_LENGTH = 256;

// Fills its argument with random 32-bit values.
export type RandomSource = (words: Uint32Array<ArrayBuffer>) => void;

const systemRandom: RandomSource = (words) => {
  crypto.getRandomValues(words);
};

// A uniform index below `n`: values from the incomplete top range of 2^32 are drawn again
// instead of folded in by the remainder, which would favour the low indexes.
export function randomIndex(n: number, random: RandomSource = systemRandom): number {
  const limit = Math.floor(0x1_0000_0000 / n) * n;
  const word = new Uint32Array(1);
  for (;;) {
    random(word);
    const x = word[0] ?? 0;
    if (x < limit) return x % n;
  }
}

// A password of `length` characters drawn uniformly from the chosen classes, holding at least
// one of each: a draw that misses a class is drawn again, which keeps every acceptable password
// equally likely.
export function generatePassword(options: GeneratorOptions, random: RandomSource = systemRandom): string {
  const classes = [...new Set(options.classes)];
  if (classes.length === 0) throw new RangeError(t.passwordGenerator.noClasses);
  if (!Number.isInteger(options.length) || options.length < classes.length || options.length > MAX_LENGTH) {
    throw new RangeError(t.passwordGenerator.tooShort(classes.length));
  }
  const alphabet = classes.map((c) => CHARACTER_CLASSES[c]).join('');
  for (;;) {
    let out = '';
    for (let i = 0; i < options.length; i++) out += alphabet[randomIndex(alphabet.length, random)];
    if (classes.every((c) => [...CHARACTER_CLASSES[c]].some((ch) => out.includes(ch)))) return out;
  }
}
