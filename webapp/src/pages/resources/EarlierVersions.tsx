// The copies of a resource that lost a sync conflict or were replaced by restoring one of them;
// any of them can become the current content again.
import { useQuery } from '@tanstack/react-query';
import { useId, useState } from 'react';
import { describeError } from '../../api/errors';
import { earlierVersionQueries, useRestoreEarlierVersion, type EarlierVersion } from '../../api/earlierVersions';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { QueryStatus } from '../../components/QueryStatus';
import { t } from '../../i18n';
import { formatTime } from '../../lib/text';

export function EarlierVersions({ resourceId, canRestore }: { resourceId: string; canRestore: boolean }) {
  const id = useId();
  const versions = useQuery(earlierVersionQueries.of(resourceId));
  const [asked, setAsked] = useState<EarlierVersion | null>(null);
  const [status, setStatus] = useState<string | undefined>(undefined);
  const restore = useRestoreEarlierVersion(resourceId, {
    onSuccess: () => setStatus(t.resources.versionRestored),
    onSettled: () => setAsked(null),
  });
  // Most resources never had another version: no section at all for them, nor while asking.
  if (versions.isPending || (versions.isSuccess && versions.data.length === 0)) return null;
  return (
    <section aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`}>{t.resources.earlierVersions}</h2>
      <p className="muted small">{t.resources.earlierVersionsIntro}</p>
      <StatusNote text={status} />
      {restore.isError && <ErrorNote problem={describeError(restore.error)} />}
      <QueryStatus query={versions} />
      {versions.isSuccess && versions.data.length > 0 && (
        <ol className="version-list">
          {versions.data.map((v) => (
            <li key={v.id} className="version-row">
              <div>
                <p className="version-title">{v.title}</p>
                <p className="muted small">
                  {t.resources.archivedAt} <time dateTime={v.archivedAt}>{formatTime(v.archivedAt)}</time> ·{' '}
                  {t.resources.versionFrom(v.side, v.fromDevice)}
                  {v.attachments > 0 && <> · {t.resources.versionAttachments(v.attachments)}</>}
                </p>
                {v.description && <p className="small prewrap">{v.description}</p>}
                {v.tags.length > 0 && (
                  <ul className="chips small" aria-label={t.resources.tags}>
                    {v.tags.map((name) => (
                      <li key={name} className="chip">
                        {name}
                      </li>
                    ))}
                  </ul>
                )}
              </div>
              {canRestore && (
                <button
                  type="button"
                  className="small-button"
                  aria-label={t.resources.versionRestore(v.title)}
                  disabled={restore.isPending}
                  onClick={() => setAsked(v)}
                >
                  {t.resources.versionRestoreShort}
                </button>
              )}
            </li>
          ))}
        </ol>
      )}
      <ConfirmDialog
        open={asked !== null}
        title={t.resources.versionRestoreTitle}
        message={asked ? t.resources.versionRestoreConfirm(asked.title) : ''}
        confirmLabel={t.resources.versionRestoreShort}
        busy={restore.isPending}
        onConfirm={() => asked && restore.mutate(asked)}
        onCancel={() => {
          if (!restore.isPending) setAsked(null);
        }}
      />
    </section>
  );
}
