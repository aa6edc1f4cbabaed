import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useId, useRef, useState } from 'react';
import type { FormEvent } from 'react';
import { Link, useLocation, useSearchParams } from 'react-router';
import { listResources, resourcesKey, type ResourceFilter } from '../../api/resources';
import { listTags, tagsKey } from '../../api/tags';
import { listTemplates, templatesKey, type Template } from '../../api/templates';
import { StatusNote } from '../../components/ErrorNote';
import { SelectField, TextField } from '../../components/Field';
import { Page } from '../../components/Page';
import { QueryStatus } from '../../components/QueryStatus';
import { TagPicker } from '../../components/TagPicker';
import { t } from '../../i18n';
import { NARROW, useMediaQuery } from '../../lib/useMediaQuery';
import { ResourceCards } from '../../components/ResourceCards';
import { newFromLink } from '../../catalog/navTree';
import { useNavLinks } from '../../layout/Sidebar';
import { filterFromParams, NO_FILTER, paramsFromFilter, PAGE_SIZE, type ListState } from './listParams';

function Filters({
  id,
  hidden,
  state,
  templates,
  onApply,
}: {
  id: string;
  hidden: boolean;
  state: ListState;
  templates: Template[];
  onApply(next: ListState): void;
}) {
  const [draft, setDraft] = useState(state);
  const tags = useQuery({ queryKey: tagsKey, queryFn: ({ signal }) => listTags({ signal }) });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    // Still the sidebar link's view while its template and tags are kept.
    const same =
      draft.templateId === state.templateId &&
      draft.mode === state.mode &&
      draft.tags.join('\n') === state.tags.join('\n');
    onApply({ ...draft, page: 1, nav: same ? state.nav : '' });
  };
  const filtered = activeFilters(state) > 0;
  return (
    <form id={id} hidden={hidden} className="filters" onSubmit={submit} role="search" aria-label={t.resources.filters}>
      <TextField
        label={t.resources.query}
        hint={t.resources.queryHint}
        type="search"
        value={draft.q}
        onChange={(e) => setDraft({ ...draft, q: e.target.value })}
      />
      <SelectField
        label={t.resources.template}
        value={draft.templateId}
        onChange={(e) => setDraft({ ...draft, templateId: e.target.value })}
      >
        <option value="">{t.resources.allTemplates}</option>
        {templates.map((tpl) => (
          <option key={tpl.id} value={tpl.id}>
            {tpl.icon} {tpl.name}
          </option>
        ))}
      </SelectField>
      <TagPicker
        label={t.resources.tags}
        hint={t.resources.tagPickerFilterHint}
        value={draft.tags}
        suggestions={tags.data?.tags.map((tag) => tag.name) ?? []}
        onChange={(next) => setDraft({ ...draft, tags: next })}
      />
      <fieldset className="field fieldset radio-row">
        <legend>{t.resources.tagMode}</legend>
        {(['any', 'all'] as const).map((mode) => (
          <label key={mode} className="inline">
            <input
              type="radio"
              name="tagMode"
              value={mode}
              checked={draft.mode === mode}
              onChange={() => setDraft({ ...draft, mode })}
            />
            {mode === 'any' ? t.resources.tagModeAny : t.resources.tagModeAll}
          </label>
        ))}
      </fieldset>
      <div className="form-actions">
        <button type="submit" className="primary">
          {t.resources.applyFilters}
        </button>
        {filtered && (
          <button type="button" onClick={() => onApply(NO_FILTER)}>
            {t.resources.clearFilters}
          </button>
        )}
      </div>
    </form>
  );
}

const activeFilters = (s: ListState) => (s.templateId !== '' ? 1 : 0) + s.tags.length + (s.q !== '' ? 1 : 0);

// On a phone the form folds behind a button, so that the list is on the first screen; it folds
// again once applied. On a wider screen it is always open.
function useFilterFold() {
  const narrow = useMediaQuery(NARROW);
  const [unfolded, setUnfolded] = useState(false);
  const toggle = useRef<HTMLButtonElement>(null);
  const id = useId();
  return {
    narrow,
    open: !narrow || unfolded,
    button: (active: number) =>
      narrow && (
        <p className="filters-toggle">
          <button
            ref={toggle}
            type="button"
            aria-expanded={unfolded}
            aria-controls={id}
            onClick={() => setUnfolded((u) => !u)}
          >
            {active > 0 ? t.resources.filtersActive(active) : t.resources.filters}
          </button>
        </p>
      ),
    id,
    applied() {
      if (!narrow) return;
      setUnfolded(false);
      // The form and its button go away: keep the focus where the form can be opened again.
      toggle.current?.focus();
    },
  };
}

export function ResourceListPage() {
  const [params, setParams] = useSearchParams();
  const state = filterFromParams(params);
  const filter: ResourceFilter = {
    templateId: state.templateId || undefined,
    tags: state.tags,
    tagMode: state.mode,
    q: state.q || undefined,
    // One more than a page tells whether another page follows.
    limit: PAGE_SIZE + 1,
    offset: (state.page - 1) * PAGE_SIZE,
  };
  const list = useQuery({
    queryKey: [...resourcesKey, 'list', filter],
    queryFn: ({ signal }) => listResources(filter, { signal }),
    placeholderData: keepPreviousData,
  });
  const templates = useQuery({
    queryKey: templatesKey,
    queryFn: ({ signal }) => listTemplates({ signal }),
  });
  const rows = list.data?.slice(0, PAGE_SIZE) ?? [];
  const hasNext = (list.data?.length ?? 0) > PAGE_SIZE;
  const filtered = activeFilters(state) > 0;
  const fold = useFilterFold();
  const pageLink = (page: number) => `?${paramsFromFilter({ ...state, page }).toString()}`;
  const flash = (useLocation().state as { flash?: string } | null)?.flash;
  // Shown as a sidebar link's view: its name, and new resources of its template with its tags.
  const link = useNavLinks().list?.items.find((i) => i.id === state.nav && i.kind === 'link');
  const newTemplate = link ? newFromLink(link) : undefined;
  const newTarget = newTemplate
    ? `/resources/new/${encodeURIComponent(newTemplate)}${
        state.tags.length > 0 ? `?${new URLSearchParams(state.tags.map((tag) => ['tag', tag])).toString()}` : ''
      }`
    : '/resources/new';

  return (
    <Page title={link?.label ?? t.resources.listTitle}>
      <p className="toolbar">
        <Link to={newTarget} className="button-link primary">
          {t.resources.create}
        </Link>
        <span className="muted small">{t.resources.sortedByUpdate}</span>
      </p>
      <StatusNote text={flash} />
      {/* The address is the truth: going back or following a tag link refills the form. */}
      {fold.button(activeFilters(state))}
      <Filters
        key={params.toString()}
        id={fold.id}
        hidden={!fold.open}
        state={state}
        templates={templates.data ?? []}
        onApply={(next) => {
          setParams(paramsFromFilter(next));
          fold.applied();
        }}
      />
      <section aria-labelledby="results-title" aria-busy={list.isFetching}>
        <h2 id="results-title" className="visually-hidden">
          {t.resources.resultsLabel}
        </h2>
        <QueryStatus query={list} />
        {list.isSuccess && rows.length === 0 && (
          <p className="muted">{filtered ? t.resources.emptyFiltered : t.resources.empty}</p>
        )}
        {rows.length > 0 && <ResourceCards resources={rows} />}
        {(state.page > 1 || hasNext) && (
          <nav className="pager" aria-label={t.resources.pager}>
            {state.page > 1 ? (
              <Link to={pageLink(state.page - 1)}>{t.common.previous}</Link>
            ) : (
              <span />
            )}
            <span>{t.common.pageOf(state.page)}</span>
            {hasNext ? <Link to={pageLink(state.page + 1)}>{t.common.next}</Link> : <span />}
          </nav>
        )}
      </section>
    </Page>
  );
}
