// Password envelopes: a password sealed with AES-256-GCM under a vault key and bound, through
// the authenticated data, to the vault, the resource and the field that hold it.
import { gcm } from '@noble/ciphers/aes.js';
import { t } from '../i18n';
import { fromBase64, fromUtf8, randomBytes, toBase64, utf8 } from './bytes';
import { KeyringError } from './errors';

export interface Envelope {
  v: number;
  vaultId: string;
  iv: string;
  ct: string;
  at?: string;
}

// Where a password is stored. Versions 2 and 3 open only where they were sealed.
export interface Place {
  resourceId: string;
  fieldKey: string;
}

const IV_BYTES = 12;
// The node refuses a longer `ct`.
export const MAX_CT_CHARS = 8192;

// Recognises an envelope as the node does: an object with `v`, `vaultId`, `iv` and `ct`.
export function isEnvelope(value: unknown): value is Envelope {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const o = value as Record<string, unknown>;
  return (
    Number.isInteger(o.v) &&
    typeof o.vaultId === 'string' &&
    typeof o.iv === 'string' &&
    typeof o.ct === 'string' &&
    (o.at === undefined || typeof o.at === 'string')
  );
}

// The time of sealing as an envelope carries it: UTC, whole seconds.
export function sealingTime(now: Date): string {
  return `${now.toISOString().slice(0, 19)}Z`;
}

// The authenticated data of an envelope of version `v`, or undefined for version 1, which has none.
export function associatedData(
  v: number,
  vaultId: string,
  place: Place,
  at: string | undefined,
): Uint8Array | undefined {
  switch (v) {
    case 1:
      return undefined;
    case 2:
      return utf8(JSON.stringify(['tw-password-v2', vaultId, place.resourceId, place.fieldKey]));
    case 3:
      return utf8(JSON.stringify(['tw-password-v3', vaultId, place.resourceId, place.fieldKey, at ?? '']));
    default:
      throw new KeyringError(t.keyring.notAnEnvelope);
  }
}

// Seals `value` as a version-3 envelope. `at` defaults to the current time.
export function sealEnvelope(
  key: Uint8Array,
  vaultId: string,
  value: string,
  place: Place,
  at: string = sealingTime(new Date()),
): Envelope {
  const iv = randomBytes(IV_BYTES);
  const ct = toBase64(gcm(key, iv, associatedData(3, vaultId, place, at)).encrypt(utf8(value)));
  if (ct.length > MAX_CT_CHARS) throw new KeyringError(t.keyring.passwordTooLong);
  return { v: 3, vaultId, at, iv: toBase64(iv), ct };
}

// Opens an envelope read under `place`. Fails for an envelope sealed for another place, under
// another key, or altered in any member that is bound.
export function openEnvelope(key: Uint8Array, envelope: Envelope, place: Place): string {
  const iv = fromBase64(envelope.iv);
  const ct = fromBase64(envelope.ct);
  if (iv?.length !== IV_BYTES || ct === undefined) throw new KeyringError(t.keyring.notAnEnvelope);
  const aad = associatedData(envelope.v, envelope.vaultId, place, envelope.at);
  try {
    return fromUtf8(gcm(key, iv, aad).decrypt(ct));
  } catch (cause) {
    throw new KeyringError(t.keyring.envelopeUnreadable, { cause });
  }
}
