import { queryOptions } from '@tanstack/react-query';
import { api, type RequestOptions } from './client';
import { useWrite, type MutationConfig } from './write';

export type Access = 'read' | 'write';

export interface ApiKey {
  id: string;
  name: string;
  // The token's first 12 characters, to recognise it by.
  prefix: string;
  modules: string[];
  access: Access;
  createdAt: string;
  lastUsedAt?: string;
  expiresAt?: string;
  revokedAt?: string;
}

// The answer to a creation: the only time the whole token is shown.
export interface CreatedKey extends ApiKey {
  token: string;
}

export interface NewKey {
  name: string;
  modules: string[];
  access: Access;
  expiresAt?: string;
}

export const apiKeyKeys = { all: ['api-keys'] as const };

const path = (id: string) => `/api/api-keys/${encodeURIComponent(id)}`;

export function listApiKeys(options?: RequestOptions): Promise<ApiKey[]> {
  return api.get<ApiKey[]>('/api/api-keys', options);
}

export function createApiKey(body: NewKey): Promise<CreatedKey> {
  return api.post<CreatedKey>('/api/api-keys', body);
}

export function revokeApiKey(id: string): Promise<void> {
  return api.post<void>(`${path(id)}/revoke`);
}

export function deleteApiKey(id: string): Promise<void> {
  return api.delete<void>(path(id));
}

export const apiKeyQueries = {
  list: () => queryOptions({ queryKey: apiKeyKeys.all, queryFn: ({ signal }) => listApiKeys({ signal }) }),
};

export function useCreateApiKey(config?: MutationConfig<CreatedKey, NewKey>) {
  return useWrite({ kind: 'api-keys', send: createApiKey }, config);
}

export function useRevokeApiKey(config?: MutationConfig<void, ApiKey>) {
  return useWrite({ kind: 'api-keys', send: (key: ApiKey) => revokeApiKey(key.id) }, config);
}

export function useDeleteApiKey(config?: MutationConfig<void, ApiKey>) {
  return useWrite({ kind: 'api-keys', send: (key: ApiKey) => deleteApiKey(key.id) }, config);
}
