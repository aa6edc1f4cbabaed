// The keyring as the node stores it: its contents sealed with XChaCha20-Poly1305 under a key
// derived from the passphrase with Argon2id.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { t } from '../i18n';
import { fromBase64, fromUtf8, randomBytes, toBase64, utf8 } from './bytes';
import { KeyringError } from './errors';

// What the bundle seals: vault id → vault key, and the account key once one was imported.
export interface KeyringContents {
  vaultKeys: Record<string, string>;
  accountKey?: string;
}

export interface KdfParams {
  alg: 'argon2id';
  salt: string;
  m: number;
  t: number;
  p: number;
}

export interface Bundle {
  v: 1;
  kdf: KdfParams;
  aead: { alg: 'xchacha20poly1305'; nonce: string };
  ct: string;
}

// A key derived from a passphrase, with the parameters that derived it: every save under it
// writes the same salt.
export interface DerivedKey {
  key: Uint8Array;
  kdf: KdfParams;
}

const SALT_BYTES = 16;
const NONCE_BYTES = 24;
const KEY_BYTES = 32;
const DEFAULT_COST = { m: 65536, t: 3, p: 1 } as const;
// Bounds on what a stored bundle may ask of this browser: 4 GiB is beyond what a page can get.
const MAX_MEMORY_KIB = 4 * 1024 * 1024;
const MAX_PASSES = 64;
const MAX_LANES = 16;

export async function deriveKey(passphrase: string, kdf: KdfParams): Promise<DerivedKey> {
  const salt = fromBase64(kdf.salt);
  if (salt === undefined || salt.length < 8) throw new KeyringError(t.keyring.malformedBundle);
  // Loaded when first needed: the derivation is the largest piece of the keyring's code.
  const { argon2id } = await import('hash-wasm');
  const key = await argon2id({
    password: utf8(passphrase.normalize('NFKC')),
    salt,
    parallelism: kdf.p,
    iterations: kdf.t,
    memorySize: kdf.m,
    hashLength: KEY_BYTES,
    outputType: 'binary',
  });
  return { key, kdf };
}

// A key under fresh parameters: a new salt at the standard cost.
export function deriveNewKey(passphrase: string): Promise<DerivedKey> {
  return deriveKey(passphrase, { alg: 'argon2id', salt: toBase64(randomBytes(SALT_BYTES)), ...DEFAULT_COST });
}

// Every seal draws a fresh nonce.
export function sealBundle(contents: KeyringContents, derived: DerivedKey): Bundle {
  const nonce = randomBytes(NONCE_BYTES);
  const ct = xchacha20poly1305(derived.key, nonce).encrypt(utf8(JSON.stringify(contents)));
  return {
    v: 1,
    kdf: { ...derived.kdf },
    aead: { alg: 'xchacha20poly1305', nonce: toBase64(nonce) },
    ct: toBase64(ct),
  };
}

function isCost(n: unknown, max: number): n is number {
  return Number.isInteger(n) && (n as number) >= 1 && (n as number) <= max;
}

// The derivation parameters of a bundle as the node returned it, checked before any work.
export function bundleKdf(bundle: unknown): KdfParams {
  const b = (bundle ?? {}) as { kdf?: Record<string, unknown>; aead?: Record<string, unknown> };
  const kdfAlg = b.kdf?.alg;
  const aeadAlg = b.aead?.alg;
  if (kdfAlg !== 'argon2id' || aeadAlg !== 'xchacha20poly1305') {
    throw new KeyringError(t.keyring.unsupportedBundle(String(kdfAlg ?? ''), String(aeadAlg ?? '')));
  }
  const { salt, m, t: passes, p } = b.kdf ?? {};
  if (typeof salt !== 'string' || !isCost(m, MAX_MEMORY_KIB) || !isCost(passes, MAX_PASSES) || !isCost(p, MAX_LANES)) {
    throw new KeyringError(t.keyring.malformedBundle);
  }
  if (m < 8 * p) throw new KeyringError(t.keyring.malformedBundle);
  return { alg: 'argon2id', salt, m, t: passes, p };
}

function isContents(value: unknown): value is KeyringContents {
  if (value === null || typeof value !== 'object') return false;
  const { vaultKeys, accountKey } = value as Record<string, unknown>;
  if (vaultKeys === null || typeof vaultKeys !== 'object' || Array.isArray(vaultKeys)) return false;
  if (!Object.values(vaultKeys).every((k) => typeof k === 'string')) return false;
  return accountKey === undefined || typeof accountKey === 'string';
}

// Opens a bundle with a key derived from its own parameters. A key that does not open it is
// the wrong passphrase.
export function openBundle(bundle: unknown, derived: DerivedKey): KeyringContents {
  const b = bundle as { aead?: { nonce?: unknown }; ct?: unknown };
  const nonce = typeof b.aead?.nonce === 'string' ? fromBase64(b.aead.nonce) : undefined;
  const ct = typeof b.ct === 'string' ? fromBase64(b.ct) : undefined;
  if (nonce?.length !== NONCE_BYTES || ct === undefined) throw new KeyringError(t.keyring.malformedBundle);
  let plain: Uint8Array;
  try {
    plain = xchacha20poly1305(derived.key, nonce).decrypt(ct);
  } catch (cause) {
    throw new KeyringError(t.keyring.wrongPassphrase, { cause });
  }
  let contents: unknown;
  try {
    contents = JSON.parse(fromUtf8(plain));
  } catch (cause) {
    throw new KeyringError(t.keyring.malformedBundle, { cause });
  }
  if (!isContents(contents)) throw new KeyringError(t.keyring.malformedBundle);
  const out: KeyringContents = { vaultKeys: { ...contents.vaultKeys } };
  if (contents.accountKey !== undefined) out.accountKey = contents.accountKey;
  return out;
}

// Unlocks a bundle: derives the key from its parameters and opens it.
export async function unlockBundle(
  bundle: unknown,
  passphrase: string,
): Promise<{ contents: KeyringContents; derived: DerivedKey }> {
  const derived = await deriveKey(passphrase, bundleKdf(bundle));
  return { contents: openBundle(bundle, derived), derived };
}
