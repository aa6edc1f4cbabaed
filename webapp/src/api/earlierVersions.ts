// The copies of a resource that lost a sync conflict or were replaced by restoring one of them.
import { queryOptions } from '@tanstack/react-query';
import { api, type RequestOptions } from './client';
import { resourceKeys, type Resource } from './resources';
import { useWrite, type MutationConfig } from './write';

// A copy that lost a conflict, or that restoring an earlier version replaced; its field values
// stay with the node.
export interface EarlierVersion {
  id: string;
  resourceId: string;
  spaceId: string;
  side: 'local' | 'remote';
  fromDevice: string;
  title: string;
  description: string;
  attachments: number;
  contentHash?: string;
  archivedAt: string;
  tags: string[];
}

const path = (id: string) => `/api/resources/${encodeURIComponent(id)}/earlier-versions`;

export function listEarlierVersions(id: string, options?: RequestOptions): Promise<EarlierVersion[]> {
  return api.get<EarlierVersion[]>(path(id), options);
}

export function restoreEarlierVersion(id: string, versionId: string): Promise<Resource> {
  return api.post<Resource>(`${path(id)}/${encodeURIComponent(versionId)}/restore`);
}

export const earlierVersionKeys = {
  of: (resourceId: string) => [...resourceKeys.detail(resourceId), 'earlier-versions'] as const,
};

export const earlierVersionQueries = {
  of: (resourceId: string) =>
    queryOptions({
      queryKey: earlierVersionKeys.of(resourceId),
      queryFn: ({ signal }) => listEarlierVersions(resourceId, { signal }),
    }),
};

export function useRestoreEarlierVersion(resourceId: string, config?: MutationConfig<Resource, EarlierVersion>) {
  return useWrite(
    {
      kind: 'resources',
      send: (v: EarlierVersion) => restoreEarlierVersion(resourceId, v.id),
      apply: (client, saved) =>
        client.setQueryData(resourceKeys.detail(resourceId), (old: Resource | undefined) => ({ ...old, ...saved })),
    },
    config,
  );
}
