// Vault keys and the account key as the keyring holds them: 32 bytes, exchanged as standard
// base64 with padding.
import { t } from '../i18n';
import { fromBase64, randomBytes, toBase64 } from './bytes';
import { KeyringError } from './errors';

export const KEY_BYTES = 32;

// A key as pasted: blanks around it (a copied line break) are dropped, and a key copied without
// its trailing "=" still reads, so that a short copy is reported by its length.
function decodePasted(text: string): Uint8Array | undefined {
  let s = text.trim();
  if (s.length % 4 === 2) s += '==';
  else if (s.length % 4 === 3) s += '=';
  return fromBase64(s);
}

// The canonical text of a pasted vault key.
export function parseVaultKey(text: string): string {
  const bytes = decodePasted(text);
  if (bytes === undefined || text.trim() === '') throw new KeyringError(t.keyring.vaultKeyNotBase64);
  if (bytes.length !== KEY_BYTES) throw new KeyringError(t.keyring.vaultKeyLength);
  return toBase64(bytes);
}

// The canonical text of a pasted account key.
export function parseAccountKey(text: string): string {
  const bytes = decodePasted(text);
  if (bytes?.length !== KEY_BYTES) throw new KeyringError(t.keyring.accountKeyInvalid);
  return toBase64(bytes);
}

export function newVaultKey(): string {
  return toBase64(randomBytes(KEY_BYTES));
}

// The bytes of a key held in the keyring, or undefined for a text that is not one.
export function keyBytes(text: string): Uint8Array | undefined {
  const bytes = fromBase64(text);
  return bytes?.length === KEY_BYTES ? bytes : undefined;
}
