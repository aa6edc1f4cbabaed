import { api, type RequestOptions } from './client';

export interface Tag {
  id: string;
  name: string;
  description: string;
  color: string;
  // Resources carrying this tag or any tag below it.
  resourceCount: number;
  lastUsedAt?: string;
}

export interface TagParent {
  tagId: string;
  parentId: string;
}

export interface TagList {
  tags: Tag[];
  parents: TagParent[];
}

export interface TagRequest {
  name: string;
  description: string;
  color: string;
  parentIds: string[];
  childIds?: string[];
}

export const tagsKey = ['tags'] as const;

const path = (id: string) => `/api/tags/${encodeURIComponent(id)}`;

export function listTags(options?: RequestOptions): Promise<TagList> {
  return api.get<TagList>('/api/tags', options);
}

export function createTag(body: TagRequest): Promise<Tag> {
  return api.post<Tag>('/api/tags', body);
}

// Name, description and colour are stored exactly as sent, and the parents sent replace the
// tag's parents; its children are left alone.
export function updateTag(id: string, body: TagRequest): Promise<Tag> {
  return api.patch<Tag>(path(id), body);
}

export function deleteTag(id: string): Promise<void> {
  return api.delete<void>(path(id));
}
