import { describe, expect, it, vi } from 'vitest';
import type { PasswordHistoryEntry, VaultRekey } from '../api/passwords';
import { t } from '../i18n';
import { gcm } from '@noble/ciphers/aes.js';
import { randomBytes, toBase64, utf8 } from './bytes';
import { associatedData, type Envelope, openEnvelope, sealEnvelope } from './envelope';
import { Keyring } from './keyring';
import { keyBytes, newVaultKey } from './keys';
import { moveRequest, type RekeyNode, rekeyVault, type StoredResource } from './reseal';

vi.setConfig({ testTimeout: 60_000 });

const VAULT = 'vault-a';
const OTHER = 'vault-b';
const keys: Record<string, string> = { [VAULT]: newVaultKey(), [OTHER]: newVaultKey() };

async function unlockedKeyring() {
  const keyring = new Keyring({ save: async () => undefined });
  await keyring.create('passphrase', 'passphrase', { vaultKeys: { ...keys } });
  return keyring;
}

function seal(vault: string, value: string, resourceId: string, fieldKey: string, at?: string): Envelope {
  return sealEnvelope(keyBytes(keys[vault]!)!, vault, value, { resourceId, fieldKey }, at);
}

// Version 2, as an earlier client wrote it: bound to the place, without a time.
function sealV2(value: string, resourceId: string, fieldKey: string): Envelope {
  const iv = randomBytes(12);
  const aad = associatedData(2, VAULT, { resourceId, fieldKey }, undefined);
  const ct = gcm(keyBytes(keys[VAULT]!)!, iv, aad).encrypt(utf8(value));
  return { v: 2, vaultId: VAULT, iv: toBase64(iv), ct: toBase64(ct) };
}

describe('moveRequest', () => {
  const oldId = 'old-id';
  const newId = 'new-id';

  it('re-seals bound envelopes and history for the new id, keeping vault and time', async () => {
    const keyring = await unlockedKeyring();
    const v1 = { ...seal(VAULT, 'unbound', oldId, 'legacy'), v: 1, at: undefined };
    const resource: StoredResource = {
      id: oldId,
      typeData: {
        url: 'https://a.example',
        password: seal(VAULT, 'now', oldId, 'password', '2024-01-02T03:04:05Z'),
        legacy: v1,
      },
    };
    const v2 = sealV2('before', oldId, 'password');
    const history: PasswordHistoryEntry[] = [
      { id: 'h2', resourceId: oldId, fieldKey: 'password', envelope: v2, replacedAt: 'x' },
      { id: 'h1', resourceId: oldId, fieldKey: 'password', envelope: v1, replacedAt: 'x' },
    ];
    const body = await moveRequest(
      keyring,
      resource,
      ['password'],
      'space-2',
      async () => history,
      () => newId,
    );

    expect(body.newId).toBe(newId);
    expect(Object.keys(body.passwords!)).toEqual(['password']);
    expect(Object.keys(body.passwordHistory!)).toEqual(['h2']);
    const moved = { resourceId: newId, fieldKey: 'password' };
    expect(body.passwords!.password).toMatchObject({ v: 3, vaultId: VAULT, at: '2024-01-02T03:04:05Z' });
    expect(keyring.openPassword(body.passwords!.password!, moved)).toBe('now');
    expect(body.passwordHistory!.h2).toMatchObject({ v: 3, vaultId: VAULT });
    expect(body.passwordHistory!.h2!.at).toMatch(/Z$/);
    expect(keyring.openPassword(body.passwordHistory!.h2!, moved)).toBe('before');
  });

  it('sends the space alone when nothing is bound to the id', async () => {
    const keyring = await unlockedKeyring();
    const body = await moveRequest(keyring, { id: oldId, typeData: { url: 'x' } }, ['password'], 's', async () => []);
    expect(body).toEqual({ spaceId: 's' });
  });

  it('refuses without the key of every vault involved', async () => {
    const keyring = await unlockedKeyring();
    await keyring.removeVaultKey(OTHER);
    const resource = { id: oldId, typeData: { password: seal(OTHER, 'x', oldId, 'password') } };
    await expect(moveRequest(keyring, resource, ['password'], 's', async () => [])).rejects.toThrow(
      t.keyring.moveNeedsKeys,
    );
  });
});

// A node with one login template, its live resources, trashed values and history.
function fakeNode(live: StoredResource[], failOn?: string) {
  const patched: { resourceId: string; fieldKey: string; envelope: Envelope }[] = [];
  const rekeyed: VaultRekey[] = [];
  const node: RekeyNode = {
    passwordTemplates: async () => [{ id: 'login', fieldKeys: ['password'] }],
    resources: async (_, limit, offset) => live.slice(offset, offset + limit),
    vaultEnvelopes: async () => ({
      trashed: [
        {
          resourceId: 'gone',
          title: 'Gone',
          fieldKey: 'password',
          envelope: seal(VAULT, 'trashed', 'gone', 'password'),
        },
      ],
      history: [
        {
          id: 'h',
          resourceId: 'r0',
          fieldKey: 'password',
          envelope: seal(VAULT, 'earlier', 'r0', 'password'),
          replacedAt: 'x',
        },
      ],
    }),
    setPassword: async (resourceId, fieldKey, envelope) => {
      if (resourceId === failOn) throw new Error('refused');
      patched.push({ resourceId, fieldKey, envelope });
    },
    rekeyEnvelopes: async (_, body) => {
      rekeyed.push(body);
    },
  };
  return { node, patched, rekeyed };
}

describe('rekeyVault', () => {
  // More than one page of resources, and one of another vault that stays as it is.
  const live: StoredResource[] = Array.from({ length: 201 }, (_, i) => ({
    id: `r${i}`,
    typeData: { password: seal(i === 7 ? OTHER : VAULT, `pw${i}`, `r${i}`, 'password') },
  }));

  it('re-seals live, trashed and earlier values under a new key, then stores it', async () => {
    const keyring = await unlockedKeyring();
    const { node, patched, rekeyed } = fakeNode(live, 'r3');
    const progress: number[] = [];
    const report = await rekeyVault(keyring, VAULT, node, (done, total) => {
      expect(total).toBe(202);
      progress.push(done);
    });
    expect(progress[0]).toBe(0);
    expect(progress.at(-1)).toBe(202);
    expect(progress.every((d, i) => i === 0 || d > (progress[i - 1] ?? 0))).toBe(true);

    expect(report).toEqual({
      resealed: 199 + 2,
      failed: [{ resourceId: 'r3', reason: 'refused' }],
      oldKey: keys[VAULT],
    });
    const newKey = keyring.vaultKey(VAULT)!;
    expect(newKey).not.toBe(keys[VAULT]);
    expect(patched).toHaveLength(199);
    expect(patched.some((p) => p.resourceId === 'r7')).toBe(false);
    const last = patched.find((p) => p.resourceId === 'r200')!;
    expect(openEnvelope(keyBytes(newKey)!, last.envelope, { resourceId: 'r200', fieldKey: 'password' })).toBe('pw200');
    const [body] = rekeyed;
    expect(
      openEnvelope(keyBytes(newKey)!, body!.trashed[0]!.envelope as Envelope, {
        resourceId: 'gone',
        fieldKey: 'password',
      }),
    ).toBe('trashed');
    expect(
      openEnvelope(keyBytes(newKey)!, body!.history[0]!.envelope, { resourceId: 'r0', fieldKey: 'password' }),
    ).toBe('earlier');
  });

  it('changes nothing when an envelope does not open with the old key', async () => {
    const keyring = await unlockedKeyring();
    const broken = [
      ...live.slice(0, 5),
      { id: 'bad', typeData: { password: seal(VAULT, 'x', 'elsewhere', 'password') } },
    ];
    const { node, patched, rekeyed } = fakeNode(broken);
    await expect(rekeyVault(keyring, VAULT, node)).rejects.toThrow(t.keyring.envelopeUnreadable);
    expect(patched).toEqual([]);
    expect(rekeyed).toEqual([]);
    expect(keyring.vaultKey(VAULT)).toBe(keys[VAULT]);
  });
});
