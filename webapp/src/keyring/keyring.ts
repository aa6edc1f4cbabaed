// The keyring held by the browser: vault keys and the account key, in memory while unlocked,
// stored on the node only as a passphrase-sealed bundle. It locks by itself a fixed time after
// it was created or unlocked, however busy the user is.
import { t } from '../i18n';
import { type Bundle, type DerivedKey, deriveNewKey, type KeyringContents, sealBundle, unlockBundle } from './bundle';
import { KeyringError } from './errors';
import { type Envelope, openEnvelope, type Place, sealEnvelope, sealingTime } from './envelope';
import { keyBytes } from './keys';
import { openLockedSecret } from './lockedSecret';

export const LOCK_AFTER_MS = 15 * 60 * 1000;
export const MIN_PASSPHRASE_CHARS = 8;

export interface KeyringOptions {
  // Stores the bundle on the node (PUT /api/vault-keys); a rejection is a failed save.
  save(bundle: Bundle): Promise<void>;
  now?: () => number;
  // Runs `fn` after `ms`; returns what cancels it.
  schedule?: (fn: () => void, ms: number) => () => void;
  // Derives a key under fresh parameters; Argon2id at the standard cost unless replaced.
  derive?: (passphrase: string) => Promise<DerivedKey>;
}

// Checks a new passphrase entered twice; characters are counted, not bytes.
export function checkNewPassphrase(passphrase: string, repeated: string): void {
  if ([...passphrase].length < MIN_PASSPHRASE_CHARS) throw new KeyringError(t.keyring.passphraseShort);
  if (passphrase !== repeated) throw new KeyringError(t.keyring.passphraseMismatch);
}

function defaultSchedule(fn: () => void, ms: number): () => void {
  const timer = setTimeout(fn, ms);
  return () => clearTimeout(timer);
}

interface Draft {
  vaultKeys: Map<string, string>;
  accountKey: string | undefined;
}

interface Open {
  derived: DerivedKey;
  vaultKeys: Map<string, string>;
  accountKey: string | undefined;
  unlockedAt: number;
}

function contentsOf(vaultKeys: Map<string, string>, accountKey: string | undefined): KeyringContents {
  const out: KeyringContents = { vaultKeys: Object.fromEntries(vaultKeys) };
  if (accountKey !== undefined) out.accountKey = accountKey;
  return out;
}

export class Keyring {
  private readonly save: (bundle: Bundle) => Promise<void>;
  private readonly now: () => number;
  private readonly schedule: (fn: () => void, ms: number) => () => void;
  private readonly derive: (passphrase: string) => Promise<DerivedKey>;
  private open: Open | undefined;
  private cancelTimer: (() => void) | undefined;
  // Changes whenever the keyring locks: a create or unlock asked for before a lock (a sign-out
  // while the key is being derived) must not open the keyring after it.
  private epoch = 0;
  private pending: Promise<unknown> = Promise.resolve();
  private readonly listeners = new Set<() => void>();
  private changes = 0;

  constructor(options: KeyringOptions) {
    this.save = options.save;
    this.now = options.now ?? Date.now;
    this.schedule = options.schedule ?? defaultSchedule;
    this.derive = options.derive ?? deriveNewKey;
  }

  // Whether it is unlocked; locks it first when its time is up.
  get unlocked(): boolean {
    return this.current() !== undefined;
  }

  // Whether it is unlocked, without looking at the clock: a pure read for renderers, which may
  // not change state while they read. The timer and every operation lock on time.
  get isOpen(): boolean {
    return this.open !== undefined;
  }

  // Counts locks, unlocks and changes of the contents: a snapshot for renderers.
  get version(): number {
    return this.changes;
  }

  // Called after every lock, unlock and change of the contents.
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  // Creates the keyring with `contents` under a new passphrase and stores it. A failed save
  // leaves it locked.
  create(passphrase: string, repeated: string, contents: KeyringContents): Promise<void> {
    checkNewPassphrase(passphrase, repeated);
    const epoch = this.epoch;
    return this.serial(async () => {
      const derived = await this.derive(passphrase);
      if (epoch !== this.epoch) throw new KeyringError(t.keyring.locked);
      const vaultKeys = new Map(Object.entries(contents.vaultKeys));
      this.becomeOpen(derived, vaultKeys, contents.accountKey);
      try {
        await this.save(sealBundle(contentsOf(vaultKeys, contents.accountKey), derived));
      } catch (err) {
        this.lock();
        throw err;
      }
    });
  }

  // Unlocks with the bundle the node returned; a passphrase that does not open it is refused.
  unlock(passphrase: string, bundle: unknown): Promise<void> {
    const epoch = this.epoch;
    return this.serial(async () => {
      const { contents, derived } = await unlockBundle(bundle, passphrase);
      if (epoch !== this.epoch) throw new KeyringError(t.keyring.locked);
      this.becomeOpen(derived, new Map(Object.entries(contents.vaultKeys)), contents.accountKey);
    });
  }

  // Seals the same contents under a new passphrase with a new salt; a failure keeps the old one.
  changePassphrase(passphrase: string, repeated: string): Promise<void> {
    checkNewPassphrase(passphrase, repeated);
    return this.serial(async () => {
      const open = this.required();
      const contents = contentsOf(open.vaultKeys, open.accountKey);
      const derived = await this.derive(passphrase);
      // Locked while deriving: the contents are gone from memory, and the old bundle stays.
      if (this.open !== open) {
        derived.key.fill(0);
        throw new KeyringError(t.keyring.locked);
      }
      try {
        await this.save(sealBundle(contents, derived));
      } catch (err) {
        derived.key.fill(0);
        throw err;
      }
      const old = open.derived;
      if (this.open === open) open.derived = derived;
      else derived.key.fill(0);
      old.key.fill(0);
    });
  }

  setVaultKey(vaultId: string, key: string): Promise<void> {
    return this.change((draft) => {
      draft.vaultKeys.set(vaultId, key);
    });
  }

  removeVaultKey(vaultId: string): Promise<void> {
    return this.change((draft) => {
      draft.vaultKeys.delete(vaultId);
    });
  }

  setAccountKey(key: string): Promise<void> {
    return this.change((draft) => {
      draft.accountKey = key;
    });
  }

  removeAccountKey(): Promise<void> {
    return this.change((draft) => {
      draft.accountKey = undefined;
    });
  }

  // Wipes the derived key and forgets the contents.
  lock(): void {
    this.epoch++;
    if (this.close()) this.notify();
  }

  vaultIds(): string[] {
    return [...this.required().vaultKeys.keys()];
  }

  hasVaultKey(vaultId: string): boolean {
    return this.required().vaultKeys.has(vaultId);
  }

  hasAccountKey(): boolean {
    return this.required().accountKey !== undefined;
  }

  // A key to show the user (for example the old key of a vault after a partial re-key).
  vaultKey(vaultId: string): string | undefined {
    return this.required().vaultKeys.get(vaultId);
  }

  sealPassword(vaultId: string, value: string, place: Place, at?: string): Envelope {
    const key = this.keyOf(vaultId, t.keyring.noVaultKeyToSeal);
    return sealEnvelope(key, vaultId, value, place, at);
  }

  openPassword(envelope: Envelope, place: Place): string {
    return openEnvelope(this.keyOf(envelope.vaultId, t.keyring.noVaultKey), envelope, place);
  }

  // Opens an envelope where it is and seals its value for `to` under the same vault and time;
  // one without a time (version 2 or earlier) is stamped now.
  resealPassword(envelope: Envelope, from: Place, to: Place): Envelope {
    const value = this.openPassword(envelope, from);
    return this.sealPassword(envelope.vaultId, value, to, envelope.at || sealingTime(new Date(this.now())));
  }

  // Opens a secret that another machine sealed with its account key.
  openLockedSecret(ciphertext: string): string {
    const text = this.required().accountKey;
    const key = text === undefined ? undefined : keyBytes(text);
    if (key === undefined) throw new KeyringError(t.keyring.noAccountKey);
    return openLockedSecret(key, ciphertext);
  }

  private keyOf(vaultId: string, missing: string): Uint8Array {
    const text = this.required().vaultKeys.get(vaultId);
    const key = text === undefined ? undefined : keyBytes(text);
    if (key === undefined) throw new KeyringError(missing);
    return key;
  }

  // The open keyring, after locking one whose time is up even if its timer has not fired yet
  // (timers of a sleeping machine or a background tab run late).
  private current(): Open | undefined {
    if (this.open !== undefined && this.now() - this.open.unlockedAt >= LOCK_AFTER_MS) this.lock();
    return this.open;
  }

  private required(): Open {
    const open = this.current();
    if (open === undefined) throw new KeyringError(t.keyring.locked);
    return open;
  }

  private becomeOpen(derived: DerivedKey, vaultKeys: Map<string, string>, accountKey: string | undefined): void {
    this.close();
    this.open = { derived, vaultKeys, accountKey, unlockedAt: this.now() };
    this.cancelTimer = this.schedule(() => this.lock(), LOCK_AFTER_MS);
    this.notify();
  }

  // Forgets the open keyring, if any; says whether there was one.
  private close(): boolean {
    this.cancelTimer?.();
    this.cancelTimer = undefined;
    const open = this.open;
    this.open = undefined;
    if (open === undefined) return false;
    open.derived.key.fill(0);
    open.vaultKeys.clear();
    return true;
  }

  // Edits a copy of the contents and stores it; the keyring takes the copy only once the node
  // has it. A keyring locked meanwhile stays locked (the node has the new contents all the same).
  private change(edit: (draft: Draft) => void): Promise<void> {
    return this.serial(async () => {
      const open = this.required();
      const draft: Draft = { vaultKeys: new Map(open.vaultKeys), accountKey: open.accountKey };
      edit(draft);
      await this.save(sealBundle(contentsOf(draft.vaultKeys, draft.accountKey), open.derived));
      if (this.open !== open) return;
      open.vaultKeys = draft.vaultKeys;
      open.accountKey = draft.accountKey;
      this.notify();
    });
  }

  // Runs operations that save one after another, so that none stores contents another replaced.
  private serial<T>(op: () => Promise<T>): Promise<T> {
    const run = this.pending.then(op, op);
    this.pending = run.catch(() => undefined);
    return run;
  }

  private notify(): void {
    this.changes++;
    for (const listener of this.listeners) listener();
  }
}
