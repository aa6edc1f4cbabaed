// Each person's own lists: the favourites and the recently opened.
import { queryOptions } from '@tanstack/react-query';
import { api, type RequestOptions } from './client';
import { resourceKeys, type Resource } from './resources';
import { useWrite, type MutationConfig } from './write';

export const personalKeys = {
  favorites: ['favorites'] as const,
  recent: ['recent'] as const,
};

export function listFavorites(options?: RequestOptions): Promise<Resource[]> {
  return api.get<Resource[]>('/api/favorites', options);
}

// Resources this user opened, the latest first (the node keeps 30).
export function listRecent(options?: RequestOptions): Promise<Resource[]> {
  return api.get<Resource[]>('/api/recent', options);
}

export const personalQueries = {
  favorites: () =>
    queryOptions({ queryKey: personalKeys.favorites, queryFn: ({ signal }) => listFavorites({ signal }) }),
  recent: () => queryOptions({ queryKey: personalKeys.recent, queryFn: ({ signal }) => listRecent({ signal }) }),
};

export function setFavorite(id: string, on: boolean): Promise<{ favorite: boolean }> {
  const path = `/api/resources/${encodeURIComponent(id)}/favorite`;
  return on ? api.put<{ favorite: boolean }>(path) : api.delete<{ favorite: boolean }>(path);
}

export interface Starring {
  id: string;
  on: boolean;
}

export function useSetFavorite(config?: MutationConfig<{ favorite: boolean }, Starring>) {
  return useWrite(
    {
      kind: 'resources',
      send: ({ id, on }: Starring) => setFavorite(id, on),
      apply: (client, { favorite }, { id }) =>
        client.setQueryData(resourceKeys.detail(id), (old: Resource | undefined) => (old ? { ...old, favorite } : old)),
    },
    config,
  );
}
