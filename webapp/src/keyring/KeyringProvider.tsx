// The signed-in account's keyring for the pages: whether it exists on the node, is locked or
// unlocked, and the operations on it. The provider lives as long as one account's session:
// unmounting it (sign-out, another account) locks the keyring.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { ReactNode } from 'react';
import { describeError, type Problem } from '../api/errors';
import { fetchBundle, putBundle, vaultKeysKey } from '../api/vaultKeys';
import { ImportError } from '../passwords/loginImport';
import { KeyringError } from './errors';
import { Keyring } from './keyring';

export const LOCK_EVENT = 'tw:lock';

// Before `load`, a locked keyring is 'checking'.
export type KeyringStatus = 'checking' | 'unavailable' | 'none' | 'locked' | 'unlocked';

export interface KeyringState {
  status: KeyringStatus;
  keyring: Keyring;
  // The stored bundle, once read; null when the account has none.
  bundle: unknown;
  problem: Problem | undefined;
  retry(): void;
  // Reads the stored bundle, which `status` needs to tell "none" from "locked".
  load(): void;
}

const KeyringContext = createContext<KeyringState | null>(null);

// A failure of the keyring says what went wrong in its own words; others come from the node.
export function keyringProblem(err: unknown): Problem {
  if (err instanceof KeyringError || err instanceof ImportError || err instanceof RangeError) {
    return { text: err.message };
  }
  return describeError(err);
}

export function KeyringProvider({ children }: { children: ReactNode }) {
  const client = useQueryClient();
  // The bundle is read only once a page asks for the keyring's state: an account without one
  // answers 404, which the browser reports on its console.
  const [wanted, setWanted] = useState(false);
  const stored = useQuery({
    queryKey: vaultKeysKey,
    queryFn: ({ signal }) => fetchBundle({ signal }),
    staleTime: Infinity,
    enabled: wanted,
  });
  const [keyring] = useState(
    () =>
      new Keyring({
        save: async (bundle) => {
          await putBundle(bundle);
          client.setQueryData(vaultKeysKey, bundle);
        },
      }),
  );
  const version = useSyncExternalStore(
    (listener) => keyring.subscribe(listener),
    () => keyring.version,
  );
  const unlocked = keyring.isOpen;

  useEffect(() => {
    const lock = () => keyring.lock();
    // A machine that slept past the lock time: the timer may not have fired yet.
    const check = () => {
      if (document.visibilityState === 'visible') void keyring.unlocked;
    };
    window.addEventListener(LOCK_EVENT, lock);
    document.addEventListener('visibilitychange', check);
    return () => {
      window.removeEventListener(LOCK_EVENT, lock);
      document.removeEventListener('visibilitychange', check);
      keyring.lock();
    };
  }, [keyring]);

  // `version` stands for the keyring's contents, which the pages read from it.
  const value = useMemo<KeyringState>(() => {
    void version;
    let status: KeyringStatus;
    if (unlocked) status = 'unlocked';
    else if (stored.data === null) status = 'none';
    else if (stored.data !== undefined) status = 'locked';
    else status = stored.isError ? 'unavailable' : 'checking';
    return {
      status,
      keyring,
      bundle: stored.data,
      problem: stored.isError ? describeError(stored.error) : undefined,
      retry: () => void stored.refetch(),
      load: () => setWanted(true),
    };
  }, [version, unlocked, stored.data, stored.isError, stored.error, stored.refetch, keyring]);

  return <KeyringContext.Provider value={value}>{children}</KeyringContext.Provider>;
}

export function useKeyring(): KeyringState {
  const state = useContext(KeyringContext);
  if (!state) throw new Error('useKeyring outside KeyringProvider');
  return state;
}
