import { describe, expect, it, vi } from 'vitest';
import { t } from '../i18n';
import { type Bundle, bundleKdf, deriveKey, deriveNewKey, openBundle } from './bundle';
import { type KeyStorage, createWithLegacyKeys, findLegacyKeys } from './legacy';
import { Keyring, LOCK_AFTER_MS, checkNewPassphrase } from './keyring';
import { newVaultKey, parseAccountKey, parseVaultKey } from './keys';

vi.setConfig({ testTimeout: 60_000 });

const PASS = 'correct horse';
const vault = 'a1b2c3d4-0000-4000-8000-000000000001';
const place = { resourceId: '0b9f3c4e-8d2a-4f61-a7b5-3e2d1c0f9a8b', fieldKey: 'password' };

// A node that stores bundles, or refuses to while `failing` is set; and a clock with timers.
function fixture() {
  const saved: Bundle[] = [];
  const node = { failing: false };
  let now = 1_000_000;
  const timers: { at: number; fn: () => void }[] = [];
  const keyring = new Keyring({
    save: async (bundle) => {
      if (node.failing) throw new Error('node refused');
      saved.push(bundle);
    },
    now: () => now,
    schedule: (fn, ms) => {
      const timer = { at: now + ms, fn };
      timers.push(timer);
      return () => timers.splice(timers.indexOf(timer), 1);
    },
  });
  const advance = (ms: number, fire = true) => {
    now += ms;
    if (!fire) return;
    for (const timer of timers.filter((x) => x.at <= now)) timer.fn();
  };
  const last = () => saved[saved.length - 1]!;
  return { keyring, saved, node, advance, last };
}

async function storedContents(bundle: Bundle, passphrase = PASS) {
  return openBundle(bundle, await deriveKey(passphrase, bundleKdf(bundle)));
}

describe('Keyring', () => {
  it('creates, stores, locks and unlocks again with the passphrase', async () => {
    const { keyring, last } = fixture();
    const key = newVaultKey();
    await keyring.create(PASS, PASS, { vaultKeys: { [vault]: key } });
    expect(await storedContents(last())).toEqual({ vaultKeys: { [vault]: key } });
    const envelope = keyring.sealPassword(vault, 's3cret', place);

    keyring.lock();
    expect(keyring.unlocked).toBe(false);
    expect(() => keyring.openPassword(envelope, place)).toThrow(t.keyring.locked);
    await expect(keyring.unlock('wrong passphrase', last())).rejects.toThrow(t.keyring.wrongPassphrase);
    await keyring.unlock(PASS, last());
    expect(keyring.openPassword(envelope, place)).toBe('s3cret');
  });

  it('refuses a bundle of other algorithms, naming both', async () => {
    const { keyring, last } = fixture();
    await keyring.create(PASS, PASS, { vaultKeys: {} });
    const bundle = { ...last(), kdf: { ...last().kdf, alg: 'scrypt' }, aead: { alg: 'aes-256-gcm', nonce: 'AAAA' } };
    await expect(keyring.unlock(PASS, bundle)).rejects.toThrow(t.keyring.unsupportedBundle('scrypt', 'aes-256-gcm'));
    await expect(keyring.unlock(PASS, { ...last(), kdf: { ...last().kdf, m: 2 ** 40 } })).rejects.toThrow(
      t.keyring.malformedBundle,
    );
  });

  it('locks a fixed time after unlocking, however busy, and at once when its timer ran late', async () => {
    const { keyring, advance } = fixture();
    await keyring.create(PASS, PASS, { vaultKeys: { [vault]: newVaultKey() } });
    const changes = vi.fn();
    keyring.subscribe(changes);
    for (let i = 0; i < 14; i++) {
      advance(60_000);
      keyring.sealPassword(vault, 'x', place);
    }
    advance(LOCK_AFTER_MS - 14 * 60_000 - 1);
    expect(keyring.unlocked).toBe(true);
    advance(1);
    expect(keyring.unlocked).toBe(false);
    expect(changes).toHaveBeenCalledTimes(1);

    // A sleeping machine: the time has passed but no timer fired.
    const late = fixture();
    await late.keyring.create(PASS, PASS, { vaultKeys: { [vault]: newVaultKey() } });
    late.advance(LOCK_AFTER_MS, false);
    expect(() => late.keyring.sealPassword(vault, 'x', place)).toThrow(t.keyring.locked);
  });

  it('stays locked when its first save fails', async () => {
    const { keyring, node } = fixture();
    node.failing = true;
    await expect(keyring.create(PASS, PASS, { vaultKeys: {} })).rejects.toThrow('node refused');
    expect(keyring.unlocked).toBe(false);
  });

  it('changes the passphrase with a new salt, keeping the old one when the save fails', async () => {
    const { keyring, node, saved, last } = fixture();
    await keyring.create(PASS, PASS, { vaultKeys: { [vault]: newVaultKey() } });
    const first = last();

    node.failing = true;
    await expect(keyring.changePassphrase('another passphrase', 'another passphrase')).rejects.toThrow();
    node.failing = false;
    await keyring.setVaultKey('v2', newVaultKey());
    expect(last().kdf.salt).toBe(first.kdf.salt);

    await keyring.changePassphrase('another passphrase', 'another passphrase');
    expect(last().kdf.salt).not.toBe(first.kdf.salt);
    await keyring.setVaultKey('v3', newVaultKey());
    expect(Object.keys((await storedContents(last(), 'another passphrase')).vaultKeys)).toEqual([vault, 'v2', 'v3']);
    expect(saved).toHaveLength(4);
  });

  it('keeps its contents when storing a change fails', async () => {
    const { keyring, node, last } = fixture();
    const key = newVaultKey();
    await keyring.create(PASS, PASS, { vaultKeys: { [vault]: key } });
    node.failing = true;
    await expect(keyring.removeVaultKey(vault)).rejects.toThrow();
    await expect(keyring.setAccountKey(newVaultKey())).rejects.toThrow();
    expect(keyring.vaultKey(vault)).toBe(key);
    expect(keyring.hasAccountKey()).toBe(false);
    node.failing = false;
    await Promise.all([keyring.setVaultKey('v2', key), keyring.setAccountKey(key), keyring.removeVaultKey(vault)]);
    // The three saves ran one after another: the last bundle holds all three changes.
    expect(await storedContents(last())).toEqual({ vaultKeys: { v2: key }, accountKey: key });
  });

  it('stores nothing when locked while deriving a new passphrase', async () => {
    let derived: (() => void) | undefined;
    const deriving = new Promise<void>((resolve) => {
      derived = resolve;
    });
    const started = vi.fn();
    const saved: Bundle[] = [];
    const keyring = new Keyring({
      save: async (bundle) => {
        saved.push(bundle);
      },
      derive: async (passphrase) => {
        if (saved.length > 0) {
          started();
          await deriving;
        }
        return deriveNewKey(passphrase);
      },
    });
    await keyring.create(PASS, PASS, { vaultKeys: { [vault]: newVaultKey() } });
    const changing = keyring.changePassphrase('another passphrase', 'another passphrase');
    await vi.waitFor(() => expect(started).toHaveBeenCalled());
    keyring.lock();
    derived?.();
    await expect(changing).rejects.toThrow(t.keyring.locked);
    expect(saved).toHaveLength(1);
  });

  it('does not come back unlocked when locked during an unlock', async () => {
    const { keyring, last } = fixture();
    await keyring.create(PASS, PASS, { vaultKeys: {} });
    keyring.lock();
    const unlocking = keyring.unlock(PASS, last());
    keyring.lock();
    await expect(unlocking).rejects.toThrow(t.keyring.locked);
    expect(keyring.unlocked).toBe(false);
  });

  it('re-seals under a new place, stamping an envelope without a time', async () => {
    const { keyring } = fixture();
    await keyring.create(PASS, PASS, { vaultKeys: { [vault]: newVaultKey() } });
    const moved = { ...place, resourceId: 'ffffffff-0000-4000-8000-000000000000' };
    const sealed = keyring.sealPassword(vault, 'pw', place, '2024-05-06T07:08:09Z');
    const resealed = keyring.resealPassword(sealed, place, moved);
    expect(resealed.at).toBe('2024-05-06T07:08:09Z');
    expect(keyring.openPassword(resealed, moved)).toBe('pw');
    expect(() => keyring.openPassword(resealed, place)).toThrow(t.keyring.envelopeUnreadable);

    const { at: _, ...unstamped } = sealed;
    expect(() => keyring.resealPassword({ ...unstamped, v: 2 }, place, moved)).toThrow(t.keyring.envelopeUnreadable);
    expect(() => keyring.sealPassword('other vault', 'pw', place)).toThrow(t.keyring.noVaultKeyToSeal);
    expect(() => keyring.openPassword({ ...sealed, vaultId: 'other vault' }, place)).toThrow(t.keyring.noVaultKey);
  });
});

describe('new passphrase and pasted keys', () => {
  it.each([
    ['1234567', '1234567', t.keyring.passphraseShort],
    ['口令口令口令口令', '口令口令口令口', t.keyring.passphraseMismatch],
  ])('refuses %s / %s', (a, b, message) => {
    expect(() => checkNewPassphrase(a, b)).toThrow(message);
  });

  it('counts characters, not bytes', () => {
    expect(() => checkNewPassphrase('口令口令口令口令', '口令口令口令口令')).not.toThrow();
  });

  const key = newVaultKey();
  it.each([
    [` ${key}\n`, key],
    [key.replace(/=$/, ''), key],
    ['not base64!', t.keyring.vaultKeyNotBase64],
    ['', t.keyring.vaultKeyNotBase64],
    [key.slice(0, 40), t.keyring.vaultKeyLength],
    ['AAAA', t.keyring.vaultKeyLength],
  ])('vault key %j', (pasted, expected) => {
    if (expected === key) expect(parseVaultKey(pasted)).toBe(key);
    else expect(() => parseVaultKey(pasted)).toThrow(expected);
  });

  it('refuses an account key that is not 32 bytes of base64', () => {
    expect(parseAccountKey(key)).toBe(key);
    for (const bad of ['AAAA', 'no', `${key}AAAA`])
      expect(() => parseAccountKey(bad)).toThrow(t.keyring.accountKeyInvalid);
  });
});

function memoryStorage(entries: Record<string, string>): KeyStorage & { map: Map<string, string> } {
  const map = new Map(Object.entries(entries));
  return {
    map,
    get length() {
      return map.size;
    },
    key: (i) => [...map.keys()][i] ?? null,
    getItem: (name) => map.get(name) ?? null,
    removeItem: (name) => {
      map.delete(name);
    },
  };
}

describe('plain keys of an earlier client', () => {
  const legacyKey = newVaultKey();
  const accountKey = newVaultKey();

  it('are taken into the new keyring and removed once it is stored', async () => {
    const storage = memoryStorage({
      [`vault-key:${vault}`]: legacyKey,
      'vault-key:__proto__': legacyKey,
      'vault-key:broken': 'not a key',
      'account-key': accountKey,
      theme: 'dark',
    });
    const { keyring, last } = fixture();
    await createWithLegacyKeys(keyring, storage, PASS, PASS, {
      vaultKeys: { [vault]: newVaultKey(), fresh: legacyKey },
    });
    expect(await storedContents(last())).toEqual({
      vaultKeys: { [vault]: legacyKey, fresh: legacyKey, ['__proto__']: legacyKey },
      accountKey,
    });
    expect([...storage.map.keys()]).toEqual(['vault-key:broken', 'theme']);
  });

  it('stay where they are when the keyring could not be stored', async () => {
    const storage = memoryStorage({ [`vault-key:${vault}`]: legacyKey });
    const { keyring, node } = fixture();
    node.failing = true;
    await expect(createWithLegacyKeys(keyring, storage, PASS, PASS, { vaultKeys: {} })).rejects.toThrow();
    expect(findLegacyKeys(storage).entries).toEqual([`vault-key:${vault}`]);
  });
});
