// Keys that an earlier client kept unsealed in the browser's local storage: "vault-key:" and a
// vault id, and "account-key". They move into the keyring when it is created, and their plain
// copies go once the bundle holding them is stored.
import type { KeyringContents } from './bundle';
import { keyBytes } from './keys';
import type { Keyring } from './keyring';

const VAULT_PREFIX = 'vault-key:';
const ACCOUNT_ENTRY = 'account-key';

// The part of the Web Storage interface used here.
export interface KeyStorage {
  readonly length: number;
  key(index: number): string | null;
  getItem(name: string): string | null;
  removeItem(name: string): void;
}

export interface LegacyKeys {
  contents: KeyringContents;
  // The entries taken, to remove once they are sealed.
  entries: string[];
}

// The valid plain keys in `storage`. An entry that holds no key is left where it is.
export function findLegacyKeys(storage: KeyStorage): LegacyKeys {
  const vaultKeys = new Map<string, string>();
  let accountKey: string | undefined;
  const entries: string[] = [];
  const names: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const name = storage.key(i);
    if (name !== null) names.push(name);
  }
  for (const name of names) {
    const value = storage.getItem(name)?.trim() ?? '';
    if (keyBytes(value) === undefined) continue;
    if (name === ACCOUNT_ENTRY) {
      accountKey = value;
    } else if (name.startsWith(VAULT_PREFIX) && name.length > VAULT_PREFIX.length) {
      vaultKeys.set(name.slice(VAULT_PREFIX.length), value);
    } else {
      continue;
    }
    entries.push(name);
  }
  // fromEntries defines own members, so an id such as "__proto__" stays a plain vault id.
  const contents: KeyringContents = { vaultKeys: Object.fromEntries(vaultKeys) };
  if (accountKey !== undefined) contents.accountKey = accountKey;
  return { contents, entries };
}

// Creates the keyring with `initial` and the plain keys found in `storage`, which win over
// `initial` for the same vault (passwords are sealed under them), then removes the plain copies.
export async function createWithLegacyKeys(
  keyring: Keyring,
  storage: KeyStorage,
  passphrase: string,
  repeated: string,
  initial: KeyringContents,
): Promise<void> {
  const legacy = findLegacyKeys(storage);
  const contents: KeyringContents = { vaultKeys: { ...initial.vaultKeys, ...legacy.contents.vaultKeys } };
  const accountKey = legacy.contents.accountKey ?? initial.accountKey;
  if (accountKey !== undefined) contents.accountKey = accountKey;
  await keyring.create(passphrase, repeated, contents);
  for (const name of legacy.entries) storage.removeItem(name);
}
