/// <reference types="node" />
// What the web app seals must open with independent implementations, and what they seal must
// open in the web app: libsodium (PyNaCl) for Argon2id and XChaCha20-Poly1305, OpenSSL (through
// python3-cryptography) for AES-256-GCM, and the reference `argon2` command for the derivation.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { t } from '../i18n';
import { deriveKey, deriveNewKey, openBundle, sealBundle, unlockBundle } from './bundle';
import { toBase64, utf8 } from './bytes';
import { type Envelope, openEnvelope, sealEnvelope } from './envelope';
import { newVaultKey, keyBytes } from './keys';
import { openLockedSecret } from './lockedSecret';

// Each Argon2id derivation costs 64 MiB and three passes, on a machine that may be busy.
vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

const PYTHON = '/usr/bin/python3';
const PEER = fileURLToPath(new URL('./interop/peer.py', import.meta.url));

type PeerResult = { ok: unknown } | { error: string };

function peer(ops: object[]): PeerResult[] {
  const out = execFileSync(PYTHON, [PEER], { input: JSON.stringify(ops), encoding: 'utf8', timeout: 120_000 });
  return JSON.parse(out) as PeerResult[];
}

function ok<T>(result: PeerResult | undefined): T {
  if (result === undefined || !('ok' in result)) throw new Error(`peer refused: ${JSON.stringify(result)}`);
  return result.ok as T;
}

beforeAll(() => {
  const probe = existsSync(PYTHON)
    ? spawnSync(PYTHON, ['-c', 'import nacl.pwhash, cryptography.hazmat.primitives.ciphers.aead'], { encoding: 'utf8' })
    : undefined;
  const argon2 = spawnSync('argon2', ['-h'], { encoding: 'utf8' });
  if (probe?.status !== 0 || argon2.error !== undefined) {
    throw new Error(
      "the interop test needs Debian's python3-nacl and python3-cryptography under /usr/bin/python3 and the " +
        '`argon2` command; scripts/setup.sh installs them',
    );
  }
});

const vaultId = '6f1c2a8e-4b7d-4e39-9a51-0c3d2e1f4a5b';
const place = { resourceId: '0b9f3c4e-8d2a-4f61-a7b5-3e2d1c0f9a8b', fieldKey: 'password' };
// Characters that NFKC changes (full-width letters, a ligature, circled digits): both sides must
// derive from the normalised text.
const passphrase = 'Ｔａｒｎ ﬁeld ①②③ 口令';
const passphraseNfkc = 'Tarn field 123 口令';

describe('key bundle', () => {
  it('derives the same key as the reference argon2 command', async () => {
    const salt = 'a salt of 16 B.!';
    const { key } = await deriveKey(passphrase, { alg: 'argon2id', salt: toBase64(utf8(salt)), m: 65536, t: 3, p: 1 });
    const reference = execFileSync('argon2', [salt, '-id', '-t', '3', '-m', '16', '-p', '1', '-l', '32', '-r'], {
      input: passphraseNfkc,
      encoding: 'utf8',
    }).trim();
    expect(Buffer.from(key).toString('hex')).toBe(reference);
  });

  it('opens in libsodium, under the passphrase as typed and as normalised', async () => {
    const contents = { vaultKeys: { [vaultId]: newVaultKey(), 默认: newVaultKey() }, accountKey: newVaultKey() };
    const bundle = sealBundle(contents, await deriveNewKey(passphrase));
    expect(bundle.kdf).toMatchObject({ alg: 'argon2id', m: 65536, t: 3, p: 1 });
    const [typed, normalised, wrong] = peer([
      { op: 'open-bundle', bundle, passphrase },
      { op: 'open-bundle', bundle, passphrase: passphraseNfkc },
      { op: 'open-bundle', bundle, passphrase: 'Tarn field 124 口令' },
    ]);
    expect(ok<{ contents: unknown }>(typed).contents).toEqual(contents);
    expect(ok<{ contents: unknown }>(normalised).contents).toEqual(contents);
    expect(wrong).toHaveProperty('error');
  });

  it('opens what libsodium sealed, and refuses a wrong passphrase', async () => {
    const contents = { vaultKeys: { [vaultId]: newVaultKey() } };
    const bundle = ok<object>(peer([{ op: 'seal-bundle', contents, passphrase: passphraseNfkc }])[0]);
    const { contents: opened } = await unlockBundle(bundle, passphrase);
    expect(opened).toEqual(contents);
    await expect(unlockBundle(bundle, 'not the passphrase')).rejects.toThrow(t.keyring.wrongPassphrase);
  });

  it('keeps the salt across saves under one key and draws a fresh nonce each time', async () => {
    const derived = await deriveNewKey(passphrase);
    const a = sealBundle({ vaultKeys: {} }, derived);
    const b = sealBundle({ vaultKeys: {} }, derived);
    expect(b.kdf.salt).toBe(a.kdf.salt);
    expect(b.aead.nonce).not.toBe(a.aead.nonce);
    expect(openBundle(b, derived)).toEqual({ vaultKeys: {} });
    const changed = sealBundle({ vaultKeys: {} }, await deriveNewKey(passphrase));
    expect(changed.kdf.salt).not.toBe(a.kdf.salt);
  });
});

describe('password envelope', () => {
  const key = newVaultKey();
  const value = 'pa55 wörd ✓ "quoted" \\ 🔑';
  // A field key outside ASCII and one with characters that JSON escapes exercise the
  // authenticated data's encoding on both sides.
  const places = [place, { resourceId: place.resourceId, fieldKey: '登录密码' }, { ...place, fieldKey: 'a"b\\c\n' }];

  it('opens in OpenSSL only under the resource id and field key it was sealed for', () => {
    const ops = places.flatMap((p) => {
      const envelope = sealEnvelope(keyBytes(key)!, vaultId, value, p);
      const open = (at: object) => ({ op: 'open-envelope', envelope, key, ...p, ...at });
      return [open({}), open({ resourceId: '1b9f3c4e-8d2a-4f61-a7b5-3e2d1c0f9a8b' }), open({ fieldKey: 'other' })];
    });
    const results = peer(ops);
    for (let i = 0; i < places.length; i++) {
      expect(ok<{ value: string }>(results[3 * i]).value).toBe(value);
      expect(results[3 * i + 1]).toHaveProperty('error');
      expect(results[3 * i + 2]).toHaveProperty('error');
    }
  });

  it('writes version 3 with the time of sealing in whole seconds', () => {
    const envelope = sealEnvelope(keyBytes(key)!, vaultId, value, place);
    expect(envelope).toMatchObject({ v: 3, vaultId });
    expect(envelope.at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    expect(Buffer.from(envelope.iv, 'base64')).toHaveLength(12);
    expect(Buffer.from(envelope.ct, 'base64')).toHaveLength(utf8(value).length + 16);
  });

  it('opens what OpenSSL sealed, in every version, only where it was sealed for', () => {
    const at = '2025-01-31T08:15:02Z';
    const sealed = peer([
      { op: 'seal-envelope', v: 3, key, vaultId, value, at, ...places[1] },
      { op: 'seal-envelope', v: 2, key, vaultId, value, ...places[1] },
      { op: 'seal-envelope', v: 1, key, vaultId, value, ...places[1] },
    ]).map((r) => ok<Envelope>(r));
    const k = keyBytes(key)!;
    const elsewhere = { ...places[1]!, resourceId: '1b9f3c4e-8d2a-4f61-a7b5-3e2d1c0f9a8b' };
    const [v3, v2, v1] = sealed as [Envelope, Envelope, Envelope];
    for (const envelope of [v3, v2, v1]) expect(openEnvelope(k, envelope, places[1]!)).toBe(value);
    expect(() => openEnvelope(k, v3, elsewhere)).toThrow(t.keyring.envelopeUnreadable);
    expect(() => openEnvelope(k, v2, { ...places[1]!, fieldKey: 'password' })).toThrow(t.keyring.envelopeUnreadable);
    expect(() => openEnvelope(k, { ...v3, at: '2025-01-31T08:15:03Z' }, places[1]!)).toThrow(
      t.keyring.envelopeUnreadable,
    );
    // Version 1 carries no binding.
    expect(openEnvelope(k, v1, elsewhere)).toBe(value);
  });
});

describe('locked secret', () => {
  it('opens a value that OpenSSL sealed under the account key, and refuses another key', () => {
    const accountKey = newVaultKey();
    const { ciphertext } = ok<{ ciphertext: string }>(
      peer([{ op: 'seal-secret', key: accountKey, value: 'api-token ✓' }])[0],
    );
    expect(openLockedSecret(keyBytes(accountKey)!, ciphertext)).toBe('api-token ✓');
    expect(() => openLockedSecret(keyBytes(newVaultKey())!, ciphertext)).toThrow(t.keyring.secretUnreadable);
  });
});
