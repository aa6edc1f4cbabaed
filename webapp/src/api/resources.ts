import { queryOptions, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { refreshAfter } from '../session/changes';
import { api, type RequestOptions } from './client';
import { useWrite, type MutationConfig } from './write';

export type Visibility = 'private' | 'shared';

export interface Resource {
  id: string;
  title: string;
  templateId: string;
  description: string;
  // Field key to value; secret values arrive masked.
  typeData: Record<string, unknown> | null;
  ownerId: string;
  spaceId: string;
  visibility: Visibility;
  iconResourceId?: string;
  createdAt: string;
  updatedAt: string;
  tags: string[];
  isStub?: boolean;
  favorite?: boolean;
}

export interface ResourceInput {
  title: string;
  description: string;
  visibility: Visibility;
  typeData: Record<string, unknown>;
  tags: string[];
  iconResourceId?: string;
}

export interface NewResource extends ResourceInput {
  templateId: string;
  // Chosen by the browser when the type data holds envelopes sealed for this id.
  id?: string;
}

export interface ResourceFilter {
  templateId?: string;
  tags?: string[];
  tagMode?: 'any' | 'all';
  q?: string;
  limit?: number;
  offset?: number;
}

// What the node answers for a secret: the text, or, for one sealed on another machine, its
// ciphertext for the browser's keyring to open.
export type SecretAnswer = { secret: string } | { locked: true; ciphertext: string };

// Every key begins with the kind the node publishes, so that its change events reach them.
export const resourceKeys = {
  all: ['resources'] as const,
  lists: () => [...resourceKeys.all, 'list'] as const,
  list: (f: ResourceFilter) => [...resourceKeys.lists(), f] as const,
  detail: (id: string) => [...resourceKeys.all, id] as const,
};

const path = (id: string) => `/api/resources/${encodeURIComponent(id)}`;

export function listQuery(f: ResourceFilter): string {
  const p = new URLSearchParams();
  if (f.templateId) p.set('templateId', f.templateId);
  for (const tag of f.tags ?? []) p.append('tag', tag);
  if (f.tags?.length && f.tagMode === 'all') p.set('tagMode', 'all');
  if (f.q) p.set('q', f.q);
  if (f.limit !== undefined) p.set('limit', String(f.limit));
  if (f.offset) p.set('offset', String(f.offset));
  const s = p.toString();
  return s === '' ? '/api/resources' : `/api/resources?${s}`;
}

export function listResources(f: ResourceFilter, options?: RequestOptions): Promise<Resource[]> {
  return api.get<Resource[]>(listQuery(f), options);
}

export function getResource(id: string, options?: RequestOptions): Promise<Resource> {
  return api.get<Resource>(path(id), options);
}

export function createResource(body: NewResource): Promise<Resource> {
  return api.post<Resource>('/api/resources', body);
}

// Replaces title, description, type data and tags; an absent icon clears it.
export function updateResource(id: string, body: ResourceInput): Promise<Resource> {
  return api.patch<Resource>(path(id), body);
}

export function deleteResource(id: string): Promise<void> {
  return api.delete<void>(path(id));
}

export function revealSecret(id: string, options?: RequestOptions): Promise<SecretAnswer> {
  return api.get<SecretAnswer>(`${path(id)}/secret`, options);
}

export const resourceQueries = {
  list: (f: ResourceFilter) =>
    queryOptions({ queryKey: resourceKeys.list(f), queryFn: ({ signal }) => listResources(f, { signal }) }),
  detail: (id: string) =>
    queryOptions({ queryKey: resourceKeys.detail(id), queryFn: ({ signal }) => getResource(id, { signal }) }),
};

// A resource as its own page reads it. Reading it puts it at the top of the recently opened,
// which publishes no change. `enabled` false stops asking for it (while it is being deleted).
export function useOpenedResource(id: string, enabled: boolean) {
  const client = useQueryClient();
  return useQuery({
    queryKey: resourceKeys.detail(id),
    queryFn: async ({ signal }) => {
      const r = await getResource(id, { signal });
      void refreshAfter(client, 'recent');
      return r;
    },
    enabled,
  });
}

// Lists kept from before would show a saved or deleted resource as it was until they are
// fetched anew: they are dropped rather than only marked stale.
export function dropLists(client: QueryClient): void {
  void client.resetQueries({ queryKey: resourceKeys.lists() });
}

export function useDeleteResource(id: string, config?: MutationConfig<void, void>) {
  return useWrite(
    {
      kind: 'resources',
      send: () => deleteResource(id),
      apply: (client) => {
        client.removeQueries({ queryKey: resourceKeys.detail(id) });
        dropLists(client);
      },
    },
    config,
  );
}
