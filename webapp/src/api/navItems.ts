import { queryOptions } from '@tanstack/react-query';
import { api, type RequestOptions } from './client';
import { useWrite, type MutationConfig } from './write';

export type NavKind = 'group' | 'link';
export type TagMode = 'any' | 'all';

export interface NavItem {
  id: string;
  kind: NavKind;
  label: string;
  templateId?: string;
  defaultTemplateId?: string;
  tagMode: TagMode;
  color?: string;
  sortOrder: number;
  createdAt: string;
  updatedAt: string;
}

export interface GroupMembership {
  navItemId: string;
  groupId: string;
  sortOrder: number;
}

export interface TagAssignment {
  navItemId: string;
  tagId: string;
}

export interface NavList {
  items: NavItem[];
  memberships: GroupMembership[];
  tagAssignments: TagAssignment[];
}

export interface NavItemRequest {
  kind: NavKind;
  label: string;
  templateId: string | null;
  defaultTemplateId: string | null;
  tagIds: string[];
  tagMode: TagMode;
  color: string | null;
  sortOrder: number;
  groupIds: string[];
}

export const navItemKeys = { all: ['nav-items'] as const };

const path = (id: string) => `/api/nav-items/${encodeURIComponent(id)}`;

export function listNavItems(options?: RequestOptions): Promise<NavList> {
  return api.get<NavList>('/api/nav-items', options);
}

export function createNavItem(body: NavItemRequest): Promise<NavItem> {
  return api.post<NavItem>('/api/nav-items', body);
}

// The stored kind stays whatever the body says.
export function updateNavItem(id: string, body: NavItemRequest): Promise<NavItem> {
  return api.patch<NavItem>(path(id), body);
}

export function deleteNavItem(id: string): Promise<void> {
  return api.delete<void>(path(id));
}

// Swaps the positions of two items: inside a group when one is named, else at the top level.
export function swapNavItems(id: string, siblingId: string, groupId: string | null): Promise<void> {
  return api.post<void>(`${path(id)}/reorder`, { siblingId, groupId });
}

export const navItemQueries = {
  list: () => queryOptions({ queryKey: navItemKeys.all, queryFn: ({ signal }) => listNavItems({ signal }) }),
};

// Creates an item, or updates `item` when one is given.
export function useSaveNavItem(item: NavItem | undefined, config?: MutationConfig<NavItem, NavItemRequest>) {
  return useWrite(
    { kind: 'nav-items', send: (body: NavItemRequest) => (item ? updateNavItem(item.id, body) : createNavItem(body)) },
    config,
  );
}

export function useDeleteNavItem(config?: MutationConfig<void, NavItem>) {
  return useWrite({ kind: 'nav-items', send: (item: NavItem) => deleteNavItem(item.id) }, config);
}

export interface NavMove {
  item: NavItem;
  sibling: NavItem;
  // The group both are in; null at the top level.
  groupId: string | null;
}

export function useSwapNavItems(config?: MutationConfig<void, NavMove>) {
  return useWrite(
    {
      kind: 'nav-items',
      send: (m: NavMove) => swapNavItems(m.item.id, m.sibling.id, m.groupId),
      refreshOnError: true,
    },
    config,
  );
}
