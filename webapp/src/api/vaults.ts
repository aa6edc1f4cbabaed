// The vaults whose keys seal password fields.
import { queryOptions } from '@tanstack/react-query';
import { api, type RequestOptions } from './client';

export interface Vault {
  id: string;
  name: string;
  description: string;
  isDefault: boolean;
  createdAt: string;
  updatedAt: string;
  deletedAt?: string;
}

export const vaultsKey = ['vaults'] as const;

export function listVaults(options?: RequestOptions): Promise<Vault[]> {
  return api.get<Vault[]>('/api/vaults', options);
}

export const vaultsQuery = queryOptions({ queryKey: vaultsKey, queryFn: ({ signal }) => listVaults({ signal }) });

// A type, not an interface, so that a form of text fields can hold it.
export type VaultInput = {
  name: string;
  description: string;
};

const vaultPath = (id: string) => `/api/vaults/${encodeURIComponent(id)}`;

export function createVault(body: VaultInput): Promise<Vault> {
  return api.post<Vault>('/api/vaults', body);
}

export function updateVault(id: string, body: VaultInput): Promise<Vault> {
  return api.patch<Vault>(vaultPath(id), body);
}

export function deleteVault(id: string): Promise<void> {
  return api.delete<void>(vaultPath(id));
}

// How many password fields still use the vault, from the node's refusal to delete it.
export function vaultUses(message: string): number | undefined {
  const m = /(\d+) 处仍在使用/.exec(message);
  return m ? Number(m[1]) : undefined;
}
