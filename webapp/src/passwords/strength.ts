// A rough strength hint for a password as typed: the size of the character pool it draws from
// raised to the number of characters that do not merely repeat or continue a run, with the
// best-known passwords rated weakest whatever their form.
import { t } from '../i18n';

export type Strength = 0 | 1 | 2 | 3 | 4;

const COMMON = new Set([
  '123456',
  '12345678',
  '123456789',
  '1234567890',
  'password',
  'password1',
  'qwerty',
  'qwerty123',
  'abc123',
  '111111',
  '000000',
  'iloveyou',
  'admin',
  'admin123',
  'letmein',
  'welcome',
  '1q2w3e4r',
  'qwertyuiop',
  'a123456',
  'woaini1314',
]);

function poolSize(password: string): number {
  let pool = 0;
  if (/[a-z]/.test(password)) pool += 26;
  if (/[A-Z]/.test(password)) pool += 26;
  if (/[0-9]/.test(password)) pool += 10;
  if (/[\x20-\x2f\x3a-\x40\x5b-\x60\x7b-\x7e]/.test(password)) pool += 33;
  // Characters beyond printable ASCII (Chinese ones among them) come from a far larger set.
  if (/[^\x20-\x7e]/.test(password)) pool += 100;
  return pool;
}

// Characters that add something: not the same as the one before, and not the next or previous
// code point after it (as in "aaaa", "abcd" or "4321").
function effectiveLength(chars: string[]): number {
  let n = 0;
  for (let i = 0; i < chars.length; i++) {
    const here = chars[i]?.codePointAt(0) ?? 0;
    const before = i > 0 ? (chars[i - 1]?.codePointAt(0) ?? -10) : -10;
    n += Math.abs(here - before) <= 1 ? 0.25 : 1;
  }
  return n;
}

// Estimated bits of guessing work.
export function strengthBits(password: string): number {
  if (password === '' || COMMON.has(password.toLowerCase())) return 0;
  const chars = [...password];
  return effectiveLength(chars) * Math.log2(poolSize(password));
}

export function passwordStrength(password: string): { level: Strength; label: string } {
  const bits = strengthBits(password);
  const level: Strength = bits < 28 ? 0 : bits < 40 ? 1 : bits < 60 ? 2 : bits < 80 ? 3 : 4;
  return { level, label: t.passwordGenerator.strength[level] ?? '' };
}
