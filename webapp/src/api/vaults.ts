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
