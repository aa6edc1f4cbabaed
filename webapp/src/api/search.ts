import { queryOptions } from '@tanstack/react-query';
import { api, type RequestOptions } from './client';

export interface SearchHit {
  id: string;
  title: string;
  templateId: string;
  templateName: string;
  templateIcon: string;
  iconResourceId?: string;
  spaceId: string;
  tags: string[];
  // Where it matched: "标题", "标签", "描述", a field's label, or '' when the node cannot say.
  where: string;
  snippet?: string;
}

export const searchKeys = {
  all: ['search'] as const,
  of: (q: string) => [...searchKeys.all, q] as const,
};

export function search(q: string, options?: RequestOptions): Promise<SearchHit[]> {
  return api.get<SearchHit[]>(`/api/search?${new URLSearchParams({ q }).toString()}`, options);
}

export const searchQueries = {
  of: (q: string) => queryOptions({ queryKey: searchKeys.of(q), queryFn: ({ signal }) => search(q, { signal }) }),
};
