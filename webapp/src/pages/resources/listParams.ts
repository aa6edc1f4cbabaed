// The resource list's filters and page as the address holds them, so that a filtered list can
// be bookmarked, shared and gone back to.
export const PAGE_SIZE = 20;

export interface ListState {
  templateId: string;
  tags: string[];
  mode: 'any' | 'all';
  q: string;
  // From 1.
  page: number;
  // The sidebar link whose view this is (its id), or ''.
  nav: string;
}

export const NO_FILTER: ListState = { templateId: '', tags: [], mode: 'any', q: '', page: 1, nav: '' };

export function filterFromParams(p: URLSearchParams): ListState {
  const page = Number(p.get('page'));
  return {
    templateId: p.get('template') ?? '',
    tags: p.getAll('tag').filter((tag) => tag !== ''),
    mode: p.get('mode') === 'all' ? 'all' : 'any',
    q: p.get('q') ?? '',
    page: Number.isInteger(page) && page > 1 ? page : 1,
    nav: p.get('nav') ?? '',
  };
}

export function paramsFromFilter(s: ListState): URLSearchParams {
  const p = new URLSearchParams();
  if (s.q.trim() !== '') p.set('q', s.q.trim());
  if (s.templateId) p.set('template', s.templateId);
  for (const tag of s.tags) p.append('tag', tag);
  if (s.mode === 'all' && s.tags.length > 0) p.set('mode', 'all');
  if (s.page > 1) p.set('page', String(s.page));
  if (s.nav) p.set('nav', s.nav);
  return p;
}

// How many filters the state applies (each tag counts).
export const activeFilters = (s: ListState) => (s.templateId !== '' ? 1 : 0) + s.tags.length + (s.q !== '' ? 1 : 0);

// The filters alone, as the address spells them: two states with the same key list the same
// resources from the first page on.
export const filterKey = (s: ListState) => paramsFromFilter({ ...s, page: 1, nav: '' }).toString();

// The state a changed filter form leads to: back to the first page, and still the sidebar link's
// view while its template and tags are kept.
export function appliedFilter(form: ListState, current: ListState): ListState {
  const same =
    form.templateId === current.templateId &&
    form.mode === current.mode &&
    form.tags.join('\n') === current.tags.join('\n');
  return { ...form, page: 1, nav: same ? current.nav : '' };
}
