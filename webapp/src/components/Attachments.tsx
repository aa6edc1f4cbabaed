// The files attached to a resource (those not bound to one of its fields): upload several at
// once with a bar each, list with sizes, download, thumbnails of images, delete.
import { useQuery } from '@tanstack/react-query';
import { useId, useRef, useState } from 'react';
import {
  attachmentQueries,
  downloadUrl,
  hasImageVariants,
  thumbnailUrl,
  useDeleteAttachment,
  useUploadAttachments,
  type Attachment,
} from '../api/attachments';
import { describeError, type Problem } from '../api/errors';
import { t } from '../i18n';
import { formatBytes, formatTime } from '../lib/text';
import { ConfirmDialog } from './ConfirmDialog';
import { ErrorNote, StatusNote } from './ErrorNote';
import { QueryStatus } from './QueryStatus';
import { UploadProgress } from './UploadProgress';

export function Thumbnail({ file, width }: { file: Attachment; width: number }) {
  if (!hasImageVariants(file.originalName)) return null;
  return (
    <a href={downloadUrl(file)} className="thumb-link">
      <img
        className="thumb"
        src={thumbnailUrl(file, width * 2)}
        width={width}
        alt={t.files.thumbnail(file.originalName)}
        loading="lazy"
      />
    </a>
  );
}

export function Attachments({ resourceId, canUpload }: { resourceId: string; canUpload: boolean }) {
  const id = useId();
  const files = useQuery(attachmentQueries.of(resourceId));
  const input = useRef<HTMLInputElement>(null);
  const [status, setStatus] = useState<string | undefined>(undefined);
  const [problems, setProblems] = useState<Problem[]>([]);
  const [asked, setAsked] = useState<Attachment | null>(null);

  const { upload, sending } = useUploadAttachments(resourceId, {
    onSuccess: ({ sent, failed }) => {
      setStatus(sent > 0 ? t.files.uploaded(sent) : undefined);
      setProblems(failed);
    },
    onSettled: () => {
      if (input.current) input.current.value = '';
    },
  });
  const remove = useDeleteAttachment(resourceId, {
    onSuccess: (_, a) => {
      setProblems([]);
      setStatus(t.files.deleted(a.originalName));
    },
    onError: (err) => {
      setStatus(undefined);
      setProblems([describeError(err)]);
    },
    onSettled: () => setAsked(null),
  });

  const loose = (files.data ?? []).filter((a) => !a.fieldKey);
  return (
    <section aria-labelledby={`${id}-title`} className="attachments">
      <h2 id={`${id}-title`}>{t.files.title}</h2>
      <StatusNote text={status} />
      {problems.map((p, i) => (
        // biome-ignore lint/suspicious/noArrayIndexKey: the list is replaced whole and never reordered; two problems can read the same
        <ErrorNote key={i} problem={p} />
      ))}
      {canUpload && (
        <div className="field">
          <label htmlFor={`${id}-input`}>{t.files.upload}</label>
          <input
            id={`${id}-input`}
            ref={input}
            type="file"
            multiple
            disabled={upload.isPending}
            aria-describedby={`${id}-hint`}
            onChange={(e) => {
              const list = Array.from(e.target.files ?? []);
              if (list.length > 0) upload.mutate(list);
            }}
          />
          <p id={`${id}-hint`} className="hint">
            {t.files.uploadHint}
          </p>
        </div>
      )}
      {sending.map((s) => (
        <UploadProgress key={s.key} name={s.name} progress={s.progress} />
      ))}
      <QueryStatus query={files} />
      {files.isSuccess && loose.length === 0 && <p className="muted">{t.files.empty}</p>}
      {loose.length > 0 && (
        <ul className="file-list">
          {loose.map((a) => (
            <li key={a.id} className="file-row">
              <Thumbnail file={a} width={96} />
              <div className="file-main">
                <a
                  href={downloadUrl(a)}
                  download={a.originalName}
                  className="break"
                  aria-label={t.files.download(a.originalName)}
                >
                  {a.originalName}
                </a>
                <p className="muted small">
                  {formatBytes(a.sizeBytes)} · {t.files.uploadedAt}{' '}
                  <time dateTime={a.uploadedAt}>{formatTime(a.uploadedAt)}</time>
                </p>
              </div>
              {canUpload && (
                <button
                  type="button"
                  className="danger small-button"
                  aria-label={t.files.deleteNamed(a.originalName)}
                  disabled={remove.isPending && remove.variables === a}
                  onClick={() => setAsked(a)}
                >
                  {t.common.delete}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      <ConfirmDialog
        open={asked !== null}
        title={t.files.deleteTitle}
        message={asked ? t.files.deleteConfirm(asked.originalName) : ''}
        confirmLabel={t.common.delete}
        busy={remove.isPending}
        onConfirm={() => asked && remove.mutate(asked)}
        onCancel={() => {
          if (!remove.isPending) setAsked(null);
        }}
      />
    </section>
  );
}
