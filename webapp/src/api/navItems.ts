import { api, type RequestOptions } from './client';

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

export const navItemsKey = ['nav-items'] as const;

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
