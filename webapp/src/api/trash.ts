import { api, type RequestOptions } from './client';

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

export const trashKey = ['trash'] as const;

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
