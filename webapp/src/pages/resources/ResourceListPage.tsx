import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { Link, useSearchParams } from 'react-router';
import { resourceQueries, type ResourceFilter } from '../../api/resources';
import { templateQueries } from '../../api/templates';
import { newFromLink } from '../../catalog/navTree';
import { StatusNote } from '../../components/ErrorNote';
import { Page } from '../../components/Page';
import { QueryStatus } from '../../components/QueryStatus';
import { ResourceCards } from '../../components/ResourceCards';
import { ResourceGallery } from '../../gallery/ResourceGallery';
import { t } from '../../i18n';
import { useNavLinks } from '../../layout/Sidebar';
import { useHandedNotes } from '../../lib/useHandedNotes';
import { activeFilters, filterFromParams, paramsFromFilter, PAGE_SIZE } from './listParams';
import { ResourceFilters } from './ResourceFilters';
import { useFilterFold } from './useFilterFold';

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
  const list = useQuery({ ...resourceQueries.list(filter), placeholderData: keepPreviousData });
  const templates = useQuery(templateQueries.list());
  const rows = list.data?.slice(0, PAGE_SIZE) ?? [];
  const hasNext = (list.data?.length ?? 0) > PAGE_SIZE;
  const filtered = activeFilters(state) > 0;
  const fold = useFilterFold();
  // A template with an image field can be seen as a gallery of its pictures.
  const pictured = templates.data?.find(
    (tp) => tp.id === state.templateId && tp.fields.some((f) => f.fieldType === 'image'),
  );
  const asGallery = pictured !== undefined && params.get('view') === 'gallery';
  const withView = (p: URLSearchParams, gallery = asGallery) => {
    if (gallery) p.set('view', 'gallery');
    return p;
  };
  const pageLink = (page: number) => `?${withView(paramsFromFilter({ ...state, page })).toString()}`;
  const flash = useHandedNotes().flash;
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
        {pictured && (
          <span className="view-switch">
            <Link to={`?${paramsFromFilter(state).toString()}`} aria-current={asGallery ? undefined : 'page'}>
              {t.gallery.listView}
            </Link>
            <Link
              to={`?${withView(paramsFromFilter(state), true).toString()}`}
              aria-current={asGallery ? 'page' : undefined}
            >
              {t.gallery.galleryView}
            </Link>
          </span>
        )}
      </p>
      <StatusNote text={flash} />
      {/* The address is the truth: going back or following a tag link refills the form. */}
      {fold.button(activeFilters(state))}
      <ResourceFilters
        id={fold.id}
        hidden={!fold.open}
        state={state}
        templates={templates.data ?? []}
        onApply={(next, how) => {
          const target = withView(paramsFromFilter(next));
          if (target.toString() !== params.toString()) setParams(target, { replace: how.replace });
          if (how.done) fold.applied();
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
        {rows.length > 0 &&
          (asGallery && pictured ? (
            <ResourceGallery resources={rows} template={pictured} />
          ) : (
            <ResourceCards resources={rows} />
          ))}
        {(state.page > 1 || hasNext) && (
          <nav className="pager" aria-label={t.resources.pager}>
            {state.page > 1 ? <Link to={pageLink(state.page - 1)}>{t.common.previous}</Link> : <span />}
            <span>{t.common.pageOf(state.page)}</span>
            {hasNext ? <Link to={pageLink(state.page + 1)}>{t.common.next}</Link> : <span />}
          </nav>
        )}
      </section>
    </Page>
  );
}
