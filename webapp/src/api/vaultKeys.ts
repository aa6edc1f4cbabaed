// The account's key bundle on the node: opaque to it, sealed and opened by the keyring.
import type { Bundle } from '../keyring/bundle';
import { ApiError, api, type RequestOptions } from './client';

// Starts with the kind of change the node publishes when a bundle arrives from a peer.
export const vaultKeysKey = ['vault-keys'] as const;

// The stored bundle, or null when this account has none yet.
export async function fetchBundle(options?: RequestOptions): Promise<unknown> {
  try {
    return await api.get<unknown>('/api/vault-keys', options);
  } catch (err) {
    if (err instanceof ApiError && err.status === 404) return null;
    throw err;
  }
}

export function putBundle(bundle: Bundle): Promise<void> {
  return api.put<void>('/api/vault-keys', bundle);
}
