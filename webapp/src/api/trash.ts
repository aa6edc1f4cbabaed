import { queryOptions } from '@tanstack/react-query';
import { api, type RequestOptions } from './client';
import { useWrite, type MutationConfig } from './write';

export interface TrashItem {
  id: string;
  title: string;
  templateId: string;
  description: string;
  spaceId: string;
  ownerId: string;
  isStub: boolean;
  updatedAt: string;
  deletedAt: string;
  // Empty when deleted here; else the device whose deletion this node applied.
  deletedOn: string;
  purgeAt: string;
}

export interface TrashList {
  items: TrashItem[];
  retentionDays: number;
}

export const trashKeys = { all: ['trash'] as const };

const path = (id: string) => `/api/trash/${encodeURIComponent(id)}`;

export function listTrash(options?: RequestOptions): Promise<TrashList> {
  return api.get<TrashList>('/api/trash', options);
}

export function restoreFromTrash(id: string): Promise<void> {
  return api.post<void>(`${path(id)}/restore`);
}

export function purgeFromTrash(id: string): Promise<void> {
  return api.delete<void>(path(id));
}

export function emptyTrash(): Promise<{ purged: number }> {
  return api.delete<{ purged: number }>('/api/trash');
}

export const trashQueries = {
  list: () => queryOptions({ queryKey: trashKeys.all, queryFn: ({ signal }) => listTrash({ signal }) }),
};

export function useRestoreFromTrash(config?: MutationConfig<void, TrashItem>) {
  return useWrite({ kind: 'trash', send: (item: TrashItem) => restoreFromTrash(item.id) }, config);
}

export function usePurgeFromTrash(config?: MutationConfig<void, TrashItem>) {
  return useWrite({ kind: 'trash', send: (item: TrashItem) => purgeFromTrash(item.id) }, config);
}

export function useEmptyTrash(config?: MutationConfig<{ purged: number }, void>) {
  return useWrite({ kind: 'trash', send: emptyTrash }, config);
}
