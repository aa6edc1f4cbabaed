// Each person's own lists: favourites and the resources opened lately.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import {
  favoritesKey,
  listFavorites,
  listRecent,
  recentKey,
  resourcesKey,
  setFavorite,
} from '../api/resources';
import { describeError } from '../api/errors';
import { ErrorNote } from '../components/ErrorNote';
import { Page } from '../components/Page';
import { QueryStatus } from '../components/QueryStatus';
import { ResourceCards } from '../components/ResourceCards';
import { t } from '../i18n';

export function FavoritesPage() {
  const client = useQueryClient();
  const list = useQuery({ queryKey: favoritesKey, queryFn: ({ signal }) => listFavorites({ signal }) });
  const unstar = useMutation({
    mutationFn: (id: string) => setFavorite(id, false),
    onSuccess: (_, id) => {
      void client.invalidateQueries({ queryKey: favoritesKey });
      void client.invalidateQueries({ queryKey: [...resourcesKey, id], exact: true });
    },
  });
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
              disabled={unstar.isPending && unstar.variables === r.id}
              onClick={() => unstar.mutate(r.id)}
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
  const list = useQuery({ queryKey: recentKey, queryFn: ({ signal }) => listRecent({ signal }) });
  return (
    <Page title={t.lists.recentTitle}>
      <QueryStatus query={list} />
      {list.isSuccess && list.data.length === 0 && <p className="muted">{t.lists.recentEmpty}</p>}
      {list.isSuccess && list.data.length > 0 && <ResourceCards resources={list.data} />}
    </Page>
  );
}
