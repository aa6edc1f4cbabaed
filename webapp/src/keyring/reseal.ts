// The browser's side of the operations that re-seal envelopes: moving a resource to another
// space (its envelopes are bound to its id, which changes) and re-keying a vault.
import type { MoveRequest, PasswordHistoryEntry, TrashedPassword, VaultEnvelopes, VaultRekey } from '../api/passwords';
import { t } from '../i18n';
import { randomBytes, randomUuid, toBase64 } from './bytes';
import { KeyringError } from './errors';
import { type Envelope, isEnvelope, openEnvelope, type Place, sealEnvelope, sealingTime } from './envelope';
import type { Keyring } from './keyring';
import { KEY_BYTES, keyBytes } from './keys';

export interface StoredResource {
  id: string;
  title?: string;
  typeData: Record<string, unknown> | null;
}

function bound(value: unknown): value is Envelope {
  return isEnvelope(value) && value.v >= 2;
}

// The body of the move of `resource` to `spaceId`. Envelopes of version 2 or later, in its type
// data and in the history of its password fields, are re-sealed for a new id chosen here; without
// any, the node chooses the id.
export async function moveRequest(
  keyring: Keyring,
  resource: StoredResource,
  passwordFieldKeys: readonly string[],
  spaceId: string,
  history: (fieldKey: string) => Promise<PasswordHistoryEntry[]>,
  newId: () => string = randomUuid,
): Promise<MoveRequest> {
  const current = Object.entries(resource.typeData ?? {}).filter((entry): entry is [string, Envelope] =>
    bound(entry[1]),
  );
  const earlier: { id: string; fieldKey: string; envelope: Envelope }[] = [];
  for (const fieldKey of passwordFieldKeys) {
    for (const entry of await history(fieldKey)) {
      if (bound(entry.envelope)) earlier.push({ id: entry.id, fieldKey, envelope: entry.envelope });
    }
  }
  if (current.length === 0 && earlier.length === 0) return { spaceId };

  const id = newId();
  const reseal = (envelope: Envelope, fieldKey: string) => {
    try {
      return keyring.resealPassword(envelope, { resourceId: resource.id, fieldKey }, { resourceId: id, fieldKey });
    } catch (cause) {
      throw new KeyringError(t.keyring.moveNeedsKeys, { cause });
    }
  };
  const passwords: Record<string, Envelope> = {};
  for (const [fieldKey, envelope] of current) passwords[fieldKey] = reseal(envelope, fieldKey);
  const passwordHistory: Record<string, Envelope> = {};
  for (const entry of earlier) passwordHistory[entry.id] = reseal(entry.envelope, entry.fieldKey);
  return { spaceId, newId: id, passwords, passwordHistory };
}

// What re-keying needs from the node.
export interface RekeyNode {
  // Ids of the templates that have password fields, with those fields' keys.
  passwordTemplates(): Promise<{ id: string; fieldKeys: string[] }[]>;
  // One page of a template's live resources.
  resources(templateId: string, limit: number, offset: number): Promise<StoredResource[]>;
  vaultEnvelopes(vaultId: string): Promise<VaultEnvelopes>;
  setPassword(resourceId: string, fieldKey: string, envelope: Envelope): Promise<void>;
  rekeyEnvelopes(vaultId: string, body: VaultRekey): Promise<void>;
}

export interface RekeyReport {
  resealed: number;
  // Without a resource id: the request for the trashed values and the history.
  failed: { resourceId?: string; title?: string; reason: string }[];
  // The key the vault had, while envelopes under it remain (some update failed).
  oldKey?: string;
  // The new key, when the keyring could not store it: everything re-sealed needs it.
  unsavedNewKey?: string;
}

const PAGE = 200;

interface Sealed {
  place: Place;
  envelope: Envelope;
  value: string;
}

function reasonOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// Re-seals every envelope of `vaultId` under a new key. Every envelope is opened with the old key
// before anything changes; then live resources are updated one field at a time (a failed
// resource is reported and the rest go on), trashed values and history in one request, and the
// new key is stored in the keyring last.
// `onProgress` hears how many of the envelopes found have been dealt with, from 0 of all of them
// once they are opened.
export async function rekeyVault(
  keyring: Keyring,
  vaultId: string,
  node: RekeyNode,
  onProgress?: (done: number, total: number) => void,
): Promise<RekeyReport> {
  const oldKey = keyring.vaultKey(vaultId);
  const old = oldKey === undefined ? undefined : keyBytes(oldKey);
  if (oldKey === undefined || old === undefined) throw new KeyringError(t.keyring.noVaultKey);
  const open = (envelope: Envelope, place: Place): Sealed => ({
    place,
    envelope,
    value: openEnvelope(old, envelope, place),
  });
  const ofVault = (value: unknown): value is Envelope => isEnvelope(value) && value.vaultId === vaultId;

  const live = new Map<string, { title?: string; fields: Sealed[] }>();
  for (const template of await node.passwordTemplates()) {
    const seen = new Set<string>();
    for (let offset = 0; ; offset += PAGE) {
      const page = await node.resources(template.id, PAGE, offset);
      const fresh = page.filter((r) => !seen.has(r.id));
      for (const r of fresh) {
        seen.add(r.id);
        for (const fieldKey of template.fieldKeys) {
          const value = r.typeData?.[fieldKey];
          if (!ofVault(value)) continue;
          const entry = live.get(r.id) ?? { title: r.title, fields: [] };
          entry.fields.push(open(value, { resourceId: r.id, fieldKey }));
          live.set(r.id, entry);
        }
      }
      if (page.length < PAGE || fresh.length === 0) break;
    }
  }
  const unreachable = await node.vaultEnvelopes(vaultId);
  const trashed = unreachable.trashed
    .filter((item): item is TrashedPassword & { envelope: Envelope } => ofVault(item.envelope))
    .map((item) => ({ item, sealed: open(item.envelope, { resourceId: item.resourceId, fieldKey: item.fieldKey }) }));
  const history = unreachable.history
    .filter((entry): entry is PasswordHistoryEntry & { envelope: Envelope } => ofVault(entry.envelope))
    .map((entry) => ({
      entry,
      sealed: open(entry.envelope, { resourceId: entry.resourceId, fieldKey: entry.fieldKey }),
    }));

  const key = randomBytes(KEY_BYTES);
  const newKey = toBase64(key);
  const now = sealingTime(new Date());
  const reseal = (s: Sealed) => sealEnvelope(key, vaultId, s.value, s.place, s.envelope.at || now);

  const report: RekeyReport = { resealed: 0, failed: [] };
  let total = trashed.length + history.length;
  for (const { fields } of live.values()) total += fields.length;
  let done = 0;
  onProgress?.(done, total);
  for (const [resourceId, { title, fields }] of live) {
    try {
      for (const s of fields) await node.setPassword(resourceId, s.place.fieldKey, reseal(s));
      report.resealed += fields.length;
    } catch (err) {
      report.failed.push({ resourceId, title, reason: reasonOf(err) });
    }
    done += fields.length;
    onProgress?.(done, total);
  }
  if (trashed.length > 0 || history.length > 0) {
    try {
      await node.rekeyEnvelopes(vaultId, {
        trashed: trashed.map(({ item, sealed }) => ({ ...item, envelope: reseal(sealed) })),
        history: history.map(({ entry, sealed }) => ({ id: entry.id, envelope: reseal(sealed) })),
      });
      report.resealed += trashed.length + history.length;
    } catch (err) {
      report.failed.push({ reason: reasonOf(err) });
    }
    onProgress?.(total, total);
  }
  if (report.failed.length > 0) report.oldKey = oldKey;
  try {
    await keyring.setVaultKey(vaultId, newKey);
  } catch {
    report.unsavedNewKey = newKey;
  }
  return report;
}
