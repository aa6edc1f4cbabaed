import { queryOptions } from '@tanstack/react-query';
import { api, type RequestOptions } from './client';
import { useWrite, type MutationConfig } from './write';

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

export const tagKeys = { all: ['tags'] as const };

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

export const tagQueries = {
  list: () => queryOptions({ queryKey: tagKeys.all, queryFn: ({ signal }) => listTags({ signal }) }),
};

// Creates a tag, or updates `tag` when one is given.
export function useSaveTag(tag: Tag | undefined, config?: MutationConfig<Tag, TagRequest>) {
  return useWrite(
    { kind: 'tags', send: (body: TagRequest) => (tag ? updateTag(tag.id, body) : createTag(body)) },
    config,
  );
}

export function useDeleteTag(config?: MutationConfig<void, Tag>) {
  return useWrite({ kind: 'tags', send: (tag: Tag) => deleteTag(tag.id) }, config);
}
