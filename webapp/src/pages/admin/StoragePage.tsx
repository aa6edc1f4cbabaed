// Where the node keeps uploaded files, how much they take, and moving them to another folder.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { ApiError } from '../../api/client';
import { describeError } from '../../api/errors';
import { settingsQueries, useMoveLocalStorage } from '../../api/settings';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { TextField } from '../../components/Field';
import { Page } from '../../components/Page';
import { QueryStatus } from '../../components/QueryStatus';
import { t } from '../../i18n';
import { formatBytes } from '../../lib/text';

// The room the node found at a destination that is too small, from its 409 answer.
export function shortfall(err: unknown): { free: number; required: number; missing: number } | undefined {
  if (!(err instanceof ApiError) || err.status !== 409 || !err.body) return undefined;
  const { freeBytes, requiredBytes, shortfallBytes } = err.body;
  if (typeof freeBytes !== 'number' || typeof requiredBytes !== 'number') return undefined;
  return {
    free: freeBytes,
    required: requiredBytes,
    missing: typeof shortfallBytes === 'number' ? shortfallBytes : requiredBytes - freeBytes,
  };
}

function MoveForm({ current }: { current: string }) {
  const [path, setPath] = useState('');
  const [fieldError, setFieldError] = useState<string | undefined>(undefined);
  const move = useMoveLocalStorage({ onSuccess: () => setPath('') });
  const room = shortfall(move.error);
  // A refused destination (400) is about the path typed.
  const refused = move.error instanceof ApiError && move.error.status === 400 ? describeError(move.error) : undefined;
  const refusedText = refused
    ? move.error instanceof ApiError && move.error.message.startsWith('storage: unusable destination')
      ? `${t.storage.unusable}${move.error.message}`
      : refused.original
        ? `${refused.text}（${refused.original}）`
        : refused.text
    : undefined;
  return (
    <form
      className="form-narrow"
      noValidate
      aria-labelledby="storage-move"
      onSubmit={(e) => {
        e.preventDefault();
        const p = path.trim();
        if (p === '') setFieldError(t.storage.pathRequired);
        else if (!p.startsWith('/') && !/^[A-Za-z]:[\\/]/.test(p)) setFieldError(t.storage.pathAbsolute);
        else if (p === current) setFieldError(t.storage.samePath);
        else {
          setFieldError(undefined);
          move.mutate(p);
        }
      }}
    >
      <h2 id="storage-move">{t.storage.moveTitle}</h2>
      <p className="muted small">{t.storage.moveIntro}</p>
      <TextField
        label={t.storage.newPath}
        hint={t.storage.newPathHint}
        value={path}
        error={fieldError ?? refusedText}
        spellCheck={false}
        autoCapitalize="none"
        onChange={(e) => {
          setPath(e.target.value);
          setFieldError(undefined);
          if (move.isError) move.reset();
        }}
      />
      {move.isPending && (
        <p role="status" className="note">
          {t.storage.moving}
        </p>
      )}
      {room ? (
        <div className="note note-error" role="alert">
          <p>{t.storage.noRoom}</p>
          <dl className="facts">
            <dt>{t.storage.free}</dt>
            <dd>{formatBytes(room.free)}</dd>
            <dt>{t.storage.required}</dt>
            <dd>{formatBytes(room.required)}</dd>
            <dt>{t.storage.missing}</dt>
            <dd>{formatBytes(room.missing)}</dd>
          </dl>
          <p className="note-origin">
            {t.common.nodeSaid}
            <span lang="en">{(move.error as ApiError).message}</span>
          </p>
        </div>
      ) : (
        move.isError && !refused && <ErrorNote problem={describeError(move.error)} />
      )}
      <StatusNote text={move.data ? t.storage.moved(move.data.localPath) : undefined} />
      {move.data?.warning && <p className="note note-warn">{move.data.warning}</p>}
      <div className="form-actions">
        <button type="submit" className="primary" disabled={move.isPending}>
          {move.isPending ? t.storage.moving : t.storage.move}
        </button>
      </div>
    </form>
  );
}

export function StoragePage() {
  const settings = useQuery(settingsQueries.storage());
  const s = settings.data;
  return (
    <Page title={t.storage.title}>
      <QueryStatus query={settings} />
      {s?.backend === 'local' && (
        <>
          <dl className="facts">
            <dt>{t.storage.backend}</dt>
            <dd>{t.storage.local}</dd>
            <dt>{t.storage.location}</dt>
            <dd>
              <code className="break">{s.localPath}</code>
            </dd>
            <dt>{t.storage.size}</dt>
            <dd>{s.localSizeBytes === undefined ? t.storage.sizeUnknown : formatBytes(s.localSizeBytes)}</dd>
          </dl>
          <MoveForm current={s.localPath} />
        </>
      )}
      {s?.backend === 's3' && (
        <>
          <dl className="facts">
            <dt>{t.storage.backend}</dt>
            <dd>S3</dd>
            <dt>{t.storage.endpoint}</dt>
            <dd>
              <code className="break">{s.s3Endpoint}</code>
            </dd>
            <dt>{t.storage.region}</dt>
            <dd>{s.s3Region || t.resources.noValue}</dd>
            <dt>{t.storage.bucket}</dt>
            <dd>{s.s3Bucket}</dd>
            <dt>TLS</dt>
            <dd>{s.s3UseSSL ? t.common.yes : t.common.no}</dd>
            <dt>{t.storage.pathStyle}</dt>
            <dd>{s.s3PathStyle ? t.common.yes : t.common.no}</dd>
          </dl>
          <p className="muted">{t.storage.s3NoMove}</p>
        </>
      )}
    </Page>
  );
}
