// Each person's own lists: favourites and the resources opened lately.
import { useQuery } from '@tanstack/react-query';
import { personalQueries, useSetFavorite } from '../api/personalLists';
import { describeError } from '../api/errors';
import { ErrorNote } from '../components/ErrorNote';
import { Page } from '../components/Page';
import { QueryStatus } from '../components/QueryStatus';
import { ResourceCards } from '../components/ResourceCards';
import { t } from '../i18n';

export function FavoritesPage() {
  const list = useQuery(personalQueries.favorites());
  const unstar = useSetFavorite();
  return (
    <Page title={t.lists.favoritesTitle}>
      <QueryStatus query={list} />
      {unstar.isError && <ErrorNote problem={describeError(unstar.error)} />}
      {list.isSuccess && list.data.length === 0 && <p className="muted">{t.lists.favoritesEmpty}</p>}
      {list.isSuccess && list.data.length > 0 && (
        <ResourceCards
          resources={list.data}
          actions={(r) => (
            <button
              type="button"
              className="small-button"
              aria-label={t.lists.unfavorite(r.title)}
              disabled={unstar.isPending && unstar.variables?.id === r.id}
              onClick={() => unstar.mutate({ id: r.id, on: false })}
            >
              ★ {t.resources.unfavoriteShort}
            </button>
          )}
        />
      )}
    </Page>
  );
}

export function RecentPage() {
  const list = useQuery(personalQueries.recent());
  return (
    <Page title={t.lists.recentTitle}>
      <QueryStatus query={list} />
      {list.isSuccess && list.data.length === 0 && <p className="muted">{t.lists.recentEmpty}</p>}
      {list.isSuccess && list.data.length > 0 && <ResourceCards resources={list.data} />}
    </Page>
  );
}
