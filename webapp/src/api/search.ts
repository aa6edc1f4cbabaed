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

export const searchKey = ['search'] as const;

export function search(q: string, options?: RequestOptions): Promise<SearchHit[]> {
  return api.get<SearchHit[]>(`/api/search?${new URLSearchParams({ q }).toString()}`, options);
}
