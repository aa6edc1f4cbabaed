import { useQueries, useQuery } from '@tanstack/react-query';
import { type ReactNode, type RefObject, useRef, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { ApiError } from '../api/client';
import { describeError } from '../api/errors';
import { useTemplateShown } from '../api/modules';
import { personalQueries } from '../api/personalLists';
import { resourceQueries, type Resource } from '../api/resources';
import { type Template, templateQueries } from '../api/templates';
import { countByTemplate, searchPath } from '../catalog/home';
import { ErrorNote } from '../components/ErrorNote';
import { Page } from '../components/Page';
import { TemplateCard } from '../components/TemplateCard';
import { t } from '../i18n';
import { formatTime } from '../lib/text';
import { useUser } from '../session/SessionProvider';

// The list answers at most this many at once; beyond it a count reads "200+".
const COUNT_CAP = 200;
const RECENT = 6;
const PERSONAL = 6;

type Counts = { ready: false } | { ready: true; of(templateId: string): number | undefined };

// Counts per template and the latest changes. One page of everything settles them while the
// catalogue is smaller than a page; a larger one is counted template by template.
function useTemplateCounts(templateIds: string[]) {
  const all = useQuery(resourceQueries.list({ limit: COUNT_CAP }));
  const large = all.isSuccess && all.data.length >= COUNT_CAP;
  const each = useQueries({
    queries: templateIds.map((templateId) => ({
      ...resourceQueries.list({ templateId, limit: COUNT_CAP }),
      select: (rows: Resource[]) => rows.length,
      enabled: large,
    })),
  });
  let counts: Counts = { ready: false };
  if (all.isSuccess && !large) {
    const by = countByTemplate(all.data);
    counts = { ready: true, of: (id) => by.get(id) ?? 0 };
  } else if (large) {
    counts = { ready: true, of: (id) => each[templateIds.indexOf(id)]?.data };
  }
  const error = all.error ?? each.find((q) => q.isError)?.error;
  return { counts, all, error };
}

// Every block of the home page: one heading level and look, and a link to the whole list when
// there is one.
function Section({ id, title, more, children }: { id: string; title: string; more?: string; children: ReactNode }) {
  return (
    <section aria-labelledby={id} className="home-section">
      <div className="home-section-head">
        <h2 id={id}>{title}</h2>
        {more && (
          <Link to={more} className="small" aria-describedby={id}>
            {t.home.seeAll}
          </Link>
        )}
      </div>
      {children}
    </section>
  );
}

function ResourceLinks({
  rows,
  icons,
  showTime,
}: {
  rows: Resource[];
  icons: Map<string, Template>;
  showTime?: boolean;
}) {
  return (
    <ul className="home-links">
      {rows.map((r) => (
        <li key={r.id}>
          <span aria-hidden="true" className="home-link-icon">
            {icons.get(r.templateId)?.icon ?? '📄'}
          </span>
          <Link to={`/resources/${encodeURIComponent(r.id)}`}>{r.title}</Link>
          {showTime && (
            <time className="muted small" dateTime={r.updatedAt}>
              {formatTime(r.updatedAt)}
            </time>
          )}
        </li>
      ))}
    </ul>
  );
}

// One of the person's own lists, linked to its page.
function PersonalList({
  id,
  title,
  to,
  empty,
  list,
  icons,
}: {
  id: string;
  title: string;
  to: string;
  empty: string;
  list: { data?: Resource[]; isPending: boolean; error: Error | null };
  icons: Map<string, Template>;
}) {
  return (
    <Section id={id} title={title} more={list.data?.length ? to : undefined}>
      {list.error && <ErrorNote problem={describeError(list.error)} />}
      {list.isPending && <p className="muted">{t.common.loading}</p>}
      {list.data?.length === 0 && <p className="muted">{empty}</p>}
      {list.data && list.data.length > 0 && <ResourceLinks rows={list.data.slice(0, PERSONAL)} icons={icons} />}
    </Section>
  );
}

function HomeSearch({ input }: { input: RefObject<HTMLInputElement | null> }) {
  const navigate = useNavigate();
  const [text, setText] = useState('');
  return (
    <search aria-label={t.home.searchLabel} className="home-search">
      <form
        className="search-form"
        onSubmit={(e) => {
          e.preventDefault();
          const to = searchPath(text);
          if (to) navigate(to);
        }}
      >
        <label htmlFor="home-search" className="visually-hidden">
          {t.search.input}
        </label>
        <input
          ref={input}
          id="home-search"
          type="search"
          value={text}
          placeholder={t.search.placeholder}
          onChange={(e) => setText(e.target.value)}
        />
        <button type="submit" className="primary">
          {t.search.submit}
        </button>
      </form>
    </search>
  );
}

export function HomePage() {
  const searchInput = useRef<HTMLInputElement>(null);
  const favorites = useQuery(personalQueries.favorites());
  const opened = useQuery(personalQueries.recent());
  const templates = useQuery(templateQueries.list());
  const shown = useTemplateShown();
  const user = useUser();
  const list = (templates.data ?? []).filter((tpl) => shown(tpl.id));
  const { counts, all, error } = useTemplateCounts(list.map((tpl) => tpl.id));
  // A node without the list (it answers 404) gets the templates without counts.
  const listMissing = error instanceof ApiError && error.status === 404;
  const icons = new Map((templates.data ?? []).map((tpl) => [tpl.id, tpl]));
  const nothingYet = all.data?.length === 0;
  return (
    <Page title={t.home.title} focus={searchInput}>
      <HomeSearch input={searchInput} />
      <div className="home-lists">
        <PersonalList
          id="home-favorites"
          title={t.shell.favorites}
          to="/favorites"
          empty={t.lists.favoritesEmpty}
          list={favorites}
          icons={icons}
        />
        <Section id="home-changed" title={t.home.recentlyUpdated} more={nothingYet ? undefined : '/resources'}>
          {all.isPending && <p className="muted">{t.common.loading}</p>}
          {nothingYet && (
            <p className="muted">
              {t.home.noResources} <Link to="/resources/new">{t.home.newFirst}</Link>
            </p>
          )}
          {all.data && all.data.length > 0 && <ResourceLinks rows={all.data.slice(0, RECENT)} icons={icons} showTime />}
        </Section>
        <PersonalList
          id="home-opened"
          title={t.shell.recent}
          to="/recent"
          empty={t.lists.recentEmpty}
          list={opened}
          icons={icons}
        />
      </div>
      <Section id="home-counts" title={t.home.byTemplate}>
        {templates.isPending && <p className="muted">{t.common.loading}</p>}
        {templates.isError && <ErrorNote problem={describeError(templates.error)} />}
        {error !== null && error !== undefined && !listMissing && <ErrorNote problem={describeError(error)} />}
        {templates.isSuccess && list.length === 0 && <p className="muted">{t.home.noTemplates}</p>}
        <ul className="template-grid counts">
          {list.map((tpl) => {
            const n = counts.ready ? counts.of(tpl.id) : undefined;
            return (
              <TemplateCard
                key={tpl.id}
                template={tpl}
                after={
                  !listMissing && (
                    <span className="count">{n === undefined ? t.home.counting : t.home.count(n, n >= COUNT_CAP)}</span>
                  )
                }
              />
            );
          })}
        </ul>
      </Section>
      <p className="muted small">
        {t.home.role}
        {t.roles[user.role]}
      </p>
    </Page>
  );
}
