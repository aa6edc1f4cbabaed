// A secret field value that the node could not open because another machine sealed it: standard
// base64 of nonce (12 bytes) ‖ AES-256-GCM ciphertext ‖ tag, without authenticated data. The
// account key of that machine opens it.
import { gcm } from '@noble/ciphers/aes.js';
import { t } from '../i18n';
import { fromBase64, fromUtf8 } from './bytes';
import { KeyringError } from './errors';

const NONCE_BYTES = 12;
const TAG_BYTES = 16;

export function openLockedSecret(accountKey: Uint8Array, ciphertext: string): string {
  const data = fromBase64(ciphertext);
  if (data === undefined || data.length < NONCE_BYTES + TAG_BYTES) throw new KeyringError(t.keyring.secretUnreadable);
  try {
    return fromUtf8(gcm(accountKey, data.subarray(0, NONCE_BYTES)).decrypt(data.subarray(NONCE_BYTES)));
  } catch (cause) {
    throw new KeyringError(t.keyring.secretUnreadable, { cause });
  }
}
