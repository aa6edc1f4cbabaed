import { useQueries, useQuery } from '@tanstack/react-query';
import { Link } from 'react-router';
import { ApiError } from '../api/client';
import { describeError } from '../api/errors';
import { listResources, resourcesKey } from '../api/resources';
import { listTemplates, templatesKey } from '../api/templates';
import { ErrorNote } from '../components/ErrorNote';
import { Page } from '../components/Page';
import { t } from '../i18n';
import { useUser } from '../session/SessionProvider';

// The list answers at most this many at once; beyond it a count reads "200+".
const COUNT_CAP = 200;

function TemplateCounts() {
  const templates = useQuery({
    queryKey: templatesKey,
    queryFn: ({ signal }) => listTemplates({ signal }),
  });
  const list = templates.data ?? [];
  const counts = useQueries({
    queries: list.map((tpl) => {
      const filter = { templateId: tpl.id, limit: COUNT_CAP };
      return {
        queryKey: [...resourcesKey, 'list', filter],
        queryFn: ({ signal }: { signal: AbortSignal }) => listResources(filter, { signal }),
        select: (rows: unknown[]) => rows.length,
      };
    }),
  });
  if (templates.isPending) return <p className="muted">{t.common.loading}</p>;
  if (templates.isError) return <ErrorNote problem={describeError(templates.error)} />;
  if (list.length === 0) return <p className="muted">{t.home.noTemplates}</p>;
  // Without the list (a node that lacks it answers 404) the templates are shown without counts.
  const failed = counts.find(
    (c) => c.isError && !(c.error instanceof ApiError && c.error.status === 404),
  );
  return (
    <>
      {failed && <ErrorNote problem={describeError(failed.error)} />}
      <ul className="template-grid counts">
        {list.map((tpl, i) => {
          const n = counts[i]?.data;
          return (
            <li key={tpl.id} className="count-card">
              <Link to={`/resources?template=${encodeURIComponent(tpl.id)}`} className="count-link">
                <span className="template-icon" aria-hidden="true">
                  {tpl.icon}
                </span>
                <span className="template-name">{tpl.name}</span>
                {!counts[i]?.isError && (
                  <span className="count">
                    {n === undefined ? t.home.counting : t.home.count(n, n >= COUNT_CAP)}
                  </span>
                )}
              </Link>
              {tpl.enabled && (
                <Link
                  to={`/resources/new/${encodeURIComponent(tpl.id)}`}
                  className="small"
                  aria-label={t.home.newOf(tpl.name)}
                >
                  {t.home.newShort}
                </Link>
              )}
            </li>
          );
        })}
      </ul>
    </>
  );
}

export function HomePage() {
  const user = useUser();
  return (
    <Page title={t.home.title}>
      <p className="lead">{t.home.greeting(user.displayName)}</p>
      <p className="muted">
        {t.home.role}
        {t.roles[user.role]}
      </p>
      <section aria-labelledby="home-counts">
        <h2 id="home-counts">{t.home.byTemplate}</h2>
        <TemplateCounts />
      </section>
    </Page>
  );
}
