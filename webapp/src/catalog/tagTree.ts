// The tag hierarchy as the tags page shows it: a tag with several parents appears under each
// of them; tags without parents are the roots.
import type { Tag, TagList } from '../api/tags';

export interface TagNode {
  tag: Tag;
  // Names of the tag's other parents, for the note beside a tag shown under one of them.
  otherParents: string[];
  children: TagNode[];
}

function byName(a: Tag, b: Tag): number {
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}

export function parentsOf(list: TagList): Map<string, string[]> {
  const parents = new Map<string, string[]>();
  for (const e of list.parents) {
    const ps = parents.get(e.tagId) ?? [];
    ps.push(e.parentId);
    parents.set(e.tagId, ps);
  }
  return parents;
}

export function buildTagTree(list: TagList): TagNode[] {
  const byId = new Map(list.tags.map((tag) => [tag.id, tag]));
  const parents = parentsOf(list);
  const children = new Map<string, Tag[]>();
  for (const e of list.parents) {
    const child = byId.get(e.tagId);
    if (!child || !byId.has(e.parentId)) continue;
    const cs = children.get(e.parentId) ?? [];
    if (!cs.includes(child)) cs.push(child);
    children.set(e.parentId, cs);
  }
  const nameOf = (id: string) => byId.get(id)?.name ?? '';

  // `path` holds the ids above, so that a cycle (which the node refuses to make) cannot recurse.
  const grow = (tag: Tag, under: string | undefined, path: Set<string>): TagNode => {
    const inner = new Set(path).add(tag.id);
    const kids = (children.get(tag.id) ?? []).filter((c) => !inner.has(c.id)).sort(byName);
    return {
      tag,
      otherParents: (parents.get(tag.id) ?? [])
        .filter((p) => p !== under && byId.has(p))
        .map(nameOf)
        .sort(),
      children: kids.map((c) => grow(c, tag.id, inner)),
    };
  };
  const roots = list.tags.filter((tag) => !(parents.get(tag.id) ?? []).some((p) => byId.has(p)));
  return [...roots].sort(byName).map((tag) => grow(tag, undefined, new Set()));
}

// The tag and every tag below it: none of them can become its parent.
export function selfAndDescendants(list: TagList, id: string): Set<string> {
  const children = new Map<string, string[]>();
  for (const e of list.parents) {
    const cs = children.get(e.parentId) ?? [];
    cs.push(e.tagId);
    children.set(e.parentId, cs);
  }
  const out = new Set<string>([id]);
  const stack = [id];
  for (let top = stack.pop(); top !== undefined; top = stack.pop()) {
    for (const c of children.get(top) ?? []) {
      if (!out.has(c)) {
        out.add(c);
        stack.push(c);
      }
    }
  }
  return out;
}
