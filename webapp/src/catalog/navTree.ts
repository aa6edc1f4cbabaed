// The sidebar's groups and links, assembled from the node's three lists, and the resource list
// each link stands for.
import type { NavItem, NavList } from '../api/navItems';
import { paramsFromFilter } from '../pages/resources/listParams';

export interface NavGroup {
  group: NavItem;
  links: NavItem[];
}

export interface NavTree {
  groups: NavGroup[];
  // Links that sit in no group, shown after the groups.
  loose: NavItem[];
}

const byOrder = (a: { sortOrder: number }, b: { sortOrder: number }) => a.sortOrder - b.sortOrder;

export function buildNavTree(list: NavList): NavTree {
  const items = new Map(list.items.map((i) => [i.id, i]));
  const groups = list.items.filter((i) => i.kind === 'group').sort(byOrder);
  const grouped = new Set<string>();
  const tree: NavTree = { groups: [], loose: [] };
  for (const group of groups) {
    const links = list.memberships
      .filter((m) => m.groupId === group.id)
      .sort(byOrder)
      .map((m) => items.get(m.navItemId))
      .filter((i): i is NavItem => i !== undefined && i.kind === 'link');
    for (const l of links) grouped.add(l.id);
    tree.groups.push({ group, links });
  }
  tree.loose = list.items.filter((i) => i.kind === 'link' && !grouped.has(i.id)).sort(byOrder);
  return tree;
}

// The names of a link's tags, in the order of the tag list (ids of deleted tags are dropped).
export function linkTagNames(list: NavList, linkId: string, tagNames: ReadonlyMap<string, string>): string[] {
  return list.tagAssignments
    .filter((a) => a.navItemId === linkId)
    .map((a) => tagNames.get(a.tagId))
    .filter((n): n is string => n !== undefined)
    .sort((a, b) => a.localeCompare(b));
}

// The resource list's address for a link: its template and tags, and the link itself.
export function linkTarget(link: NavItem, tags: string[]): string {
  const params = paramsFromFilter({
    templateId: link.templateId ?? '',
    tags,
    mode: link.tagMode === 'all' ? 'all' : 'any',
    q: '',
    page: 1,
    nav: link.id,
  });
  return `/resources?${params.toString()}`;
}

// The template a new resource from a link's view starts with.
export function newFromLink(link: NavItem): string | undefined {
  return link.defaultTemplateId || link.templateId || undefined;
}
