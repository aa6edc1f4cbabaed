import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { describeError, type Problem } from '../api/errors';
import { templateQueries } from '../api/templates';
import { trashQueries, useEmptyTrash, usePurgeFromTrash, useRestoreFromTrash, type TrashItem } from '../api/trash';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { ErrorNote, StatusNote } from '../components/ErrorNote';
import { Page } from '../components/Page';
import { ItemTable } from '../components/ItemTable';
import { t } from '../i18n';
import { formatTime } from '../lib/text';

type Asked = { kind: 'purge'; item: TrashItem } | { kind: 'empty'; count: number };

export function TrashPage() {
  const trash = useQuery(trashQueries.list());
  const templates = useQuery(templateQueries.list());
  const byId = new Map((templates.data ?? []).map((tpl) => [tpl.id, tpl]));
  const [status, setStatus] = useState<string | undefined>(undefined);
  const [problem, setProblem] = useState<Problem | undefined>(undefined);
  const [asked, setAsked] = useState<Asked | null>(null);

  const done = (text: string) => {
    setProblem(undefined);
    setStatus(text);
  };
  const failed = (err: unknown) => {
    setStatus(undefined);
    setProblem(describeError(err));
  };
  const restore = useRestoreFromTrash({
    onSuccess: (_, item) => done(t.trash.restored(item.title)),
    onError: failed,
  });
  const purge = usePurgeFromTrash({
    onSuccess: (_, item) => done(t.trash.purged(item.title)),
    onError: failed,
    onSettled: () => setAsked(null),
  });
  const empty = useEmptyTrash({
    onSuccess: (res) => done(t.trash.emptied(res.purged)),
    onError: failed,
    onSettled: () => setAsked(null),
  });
  const busy = (item: TrashItem) =>
    (restore.isPending && restore.variables === item) || (purge.isPending && purge.variables === item);

  const items = trash.data?.items ?? [];
  return (
    <Page title={t.trash.title}>
      {trash.data && <p className="muted">{t.trash.intro(trash.data.retentionDays)}</p>}
      <StatusNote text={status} />
      <ErrorNote problem={problem} />
      <ItemTable
        query={trash}
        items={trash.data?.items}
        empty={t.trash.empty}
        above={
          <p>
            <button
              type="button"
              className="danger"
              disabled={empty.isPending}
              onClick={() => setAsked({ kind: 'empty', count: items.length })}
            >
              {t.trash.emptyAll}
            </button>
          </p>
        }
        rowKey={(item) => item.id}
        columns={[
          {
            label: t.trash.title_,
            cell: (item) => (
              <span>
                {item.title}
                {item.isStub && <span className="muted small"> （{t.trash.stub}）</span>}
              </span>
            ),
          },
          {
            label: t.trash.template,
            cell: (item) => {
              const tpl = byId.get(item.templateId);
              return tpl ? `${tpl.icon} ${tpl.name}` : t.resources.noValue;
            },
          },
          {
            label: t.trash.deletedAt,
            cell: (item) => (
              <span>
                <time dateTime={item.deletedAt}>{formatTime(item.deletedAt)}</time>
                {item.deletedOn && <span className="muted small"> {t.trash.deletedOn(item.deletedOn)}</span>}
              </span>
            ),
          },
          {
            label: t.trash.purgeAt,
            cell: (item) => <time dateTime={item.purgeAt}>{formatTime(item.purgeAt)}</time>,
          },
        ]}
        actions={(item) => (
          <>
            <button
              type="button"
              aria-label={t.trash.restoreNamed(item.title)}
              disabled={busy(item)}
              onClick={() => restore.mutate(item)}
            >
              {t.trash.restore}
            </button>
            <button
              type="button"
              className="danger"
              aria-label={t.trash.purgeNamed(item.title)}
              disabled={busy(item)}
              onClick={() => setAsked({ kind: 'purge', item })}
            >
              {t.trash.purge}
            </button>
          </>
        )}
      />
      <ConfirmDialog
        open={asked !== null}
        title={asked?.kind === 'empty' ? t.trash.emptyTitle : t.trash.purgeTitle}
        message={
          asked?.kind === 'empty'
            ? t.trash.emptyConfirm(asked.count)
            : asked
              ? t.trash.purgeConfirm(asked.item.title)
              : ''
        }
        confirmLabel={asked?.kind === 'empty' ? t.trash.emptyAll : t.trash.purge}
        busy={purge.isPending || empty.isPending}
        onConfirm={() => {
          if (asked?.kind === 'empty') empty.mutate();
          else if (asked) purge.mutate(asked.item);
        }}
        onCancel={() => {
          if (!purge.isPending && !empty.isPending) setAsked(null);
        }}
      />
    </Page>
  );
}
