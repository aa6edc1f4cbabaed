import { api, type RequestOptions } from './client';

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

export const resourcesKey = ['resources'] as const;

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

export const favoritesKey = ['favorites'] as const;
export const recentKey = ['recent'] as const;

export function listFavorites(options?: RequestOptions): Promise<Resource[]> {
  return api.get<Resource[]>('/api/favorites', options);
}

// Resources this user opened, the latest first (the node keeps 30).
export function listRecent(options?: RequestOptions): Promise<Resource[]> {
  return api.get<Resource[]>('/api/recent', options);
}

export function setFavorite(id: string, on: boolean): Promise<{ favorite: boolean }> {
  return on
    ? api.put<{ favorite: boolean }>(`${path(id)}/favorite`)
    : api.delete<{ favorite: boolean }>(`${path(id)}/favorite`);
}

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

export const earlierVersionsKey = (id: string) => [...resourcesKey, id, 'earlier-versions'] as const;

export function listEarlierVersions(id: string, options?: RequestOptions): Promise<EarlierVersion[]> {
  return api.get<EarlierVersion[]>(`${path(id)}/earlier-versions`, options);
}

export function restoreEarlierVersion(id: string, versionId: string): Promise<Resource> {
  return api.post<Resource>(`${path(id)}/earlier-versions/${encodeURIComponent(versionId)}/restore`);
}
