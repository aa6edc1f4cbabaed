// The home page's rules, apart from React: counts per template and where a search goes.

// Resources per template id, from one page of the list.
export function countByTemplate(rows: readonly { templateId: string }[]): Map<string, number> {
  const by = new Map<string, number>();
  for (const r of rows) by.set(r.templateId, (by.get(r.templateId) ?? 0) + 1);
  return by;
}

// The search page's address for what was typed, or null when there is nothing to look for.
export function searchPath(text: string): string | null {
  const q = text.trim();
  return q === '' ? null : `/search?${new URLSearchParams({ q }).toString()}`;
}
