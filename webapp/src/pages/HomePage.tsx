import { useQueries, useQuery } from '@tanstack/react-query';
import { Link } from 'react-router';
import { ApiError } from '../api/client';
import { describeError } from '../api/errors';
import { useTemplateShown } from '../api/modules';
import { personalQueries } from '../api/personalLists';
import { resourceQueries, type Resource } from '../api/resources';
import { templateQueries } from '../api/templates';
import { ErrorNote } from '../components/ErrorNote';
import { TemplateCard } from '../components/TemplateCard';
import { Page } from '../components/Page';
import { t } from '../i18n';
import { formatTime } from '../lib/text';
import { useUser } from '../session/SessionProvider';

// The list answers at most this many at once; beyond it a count reads "200+".
const COUNT_CAP = 200;
const RECENT = 5;
const PERSONAL = 8;

type Counts = { ready: false } | { ready: true; of(templateId: string): number | undefined };

// Counts per template. One page of everything settles them while the catalogue is smaller than a
// page; a larger one is counted template by template.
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
    const by = new Map<string, number>();
    for (const r of all.data) by.set(r.templateId, (by.get(r.templateId) ?? 0) + 1);
    counts = { ready: true, of: (id) => by.get(id) ?? 0 };
  } else if (large) {
    counts = { ready: true, of: (id) => each[templateIds.indexOf(id)]?.data };
  }
  const error = all.error ?? each.find((q) => q.isError)?.error;
  return { counts, recent: all.data?.slice(0, RECENT) ?? [], error };
}

function Overview() {
  const templates = useQuery(templateQueries.list());
  const shown = useTemplateShown();
  const list = (templates.data ?? []).filter((tpl) => shown(tpl.id));
  const { counts, recent, error } = useTemplateCounts(list.map((tpl) => tpl.id));
  if (templates.isPending) return <p className="muted">{t.common.loading}</p>;
  if (templates.isError) return <ErrorNote problem={describeError(templates.error)} />;
  // A node without the list (it answers 404) gets the templates without counts.
  const listMissing = error instanceof ApiError && error.status === 404;
  const byId = new Map(list.map((tpl) => [tpl.id, tpl]));
  return (
    <>
      {recent.length > 0 && (
        <section aria-labelledby="home-recent">
          <h2 id="home-recent">{t.home.recentlyUpdated}</h2>
          <ul className="plain-list recent">
            {recent.map((r) => (
              <li key={r.id}>
                <span aria-hidden="true">{byId.get(r.templateId)?.icon ?? '📄'} </span>
                <Link to={`/resources/${encodeURIComponent(r.id)}`}>{r.title}</Link>{' '}
                <time className="muted small" dateTime={r.updatedAt}>
                  {formatTime(r.updatedAt)}
                </time>
              </li>
            ))}
          </ul>
        </section>
      )}
      <section aria-labelledby="home-counts">
        <h2 id="home-counts">{t.home.byTemplate}</h2>
        {error !== null && error !== undefined && !listMissing && <ErrorNote problem={describeError(error)} />}
        {list.length === 0 && <p className="muted">{t.home.noTemplates}</p>}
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
      </section>
    </>
  );
}

// One of the person's own lists, linked to its page; left out while empty or unavailable.
function PersonalList({ title, to, list }: { title: string; to: string; list: Resource[] | undefined }) {
  if (!list || list.length === 0) return null;
  const id = `home-list-${to.slice(1)}`;
  return (
    <section aria-labelledby={id}>
      <h2 id={id}>
        <Link to={to}>{title}</Link>
      </h2>
      <ul className="plain-list recent">
        {list.slice(0, PERSONAL).map((r) => (
          <li key={r.id}>
            <Link to={`/resources/${encodeURIComponent(r.id)}`}>{r.title}</Link>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function HomePage() {
  const favorites = useQuery(personalQueries.favorites());
  const recent = useQuery(personalQueries.recent());
  const user = useUser();
  return (
    <Page title={t.home.title}>
      <p className="lead">{t.home.greeting(user.displayName)}</p>
      <p className="muted">
        {t.home.role}
        {t.roles[user.role]}
      </p>
      <div className="home-lists">
        <PersonalList title={t.shell.favorites} to="/favorites" list={favorites.data} />
        <PersonalList title={t.shell.recent} to="/recent" list={recent.data} />
      </div>
      <Overview />
    </Page>
  );
}
