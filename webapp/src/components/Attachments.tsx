// The files attached to a resource (those not bound to one of its fields): upload several at
// once with a bar each, list with sizes, download, thumbnails of images, delete.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useId, useRef, useState } from 'react';
import {
  deleteAttachment,
  downloadUrl,
  filesKey,
  hasImageVariants,
  listAttachments,
  thumbnailUrl,
  uploadAttachment,
  type Attachment,
  type UploadProgress as Progress,
} from '../api/attachments';
import { describeError, type Problem } from '../api/errors';
import { t } from '../i18n';
import { formatBytes, formatTime } from '../lib/text';
import { ConfirmDialog } from './ConfirmDialog';
import { ErrorNote, StatusNote } from './ErrorNote';
import { QueryStatus } from './QueryStatus';
import { UploadProgress } from './UploadProgress';

export function useAttachments(resourceId: string, enabled = true) {
  return useQuery({
    queryKey: filesKey(resourceId),
    queryFn: ({ signal }) => listAttachments(resourceId, { signal }),
    enabled,
  });
}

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

interface Sending {
  key: string;
  name: string;
  progress: Progress;
}

export function Attachments({ resourceId, canUpload }: { resourceId: string; canUpload: boolean }) {
  const client = useQueryClient();
  const id = useId();
  const files = useAttachments(resourceId);
  const input = useRef<HTMLInputElement>(null);
  const [sending, setSending] = useState<Sending[]>([]);
  const [status, setStatus] = useState<string | undefined>(undefined);
  const [problems, setProblems] = useState<Problem[]>([]);
  const [asked, setAsked] = useState<Attachment | null>(null);

  const refresh = () => client.invalidateQueries({ queryKey: filesKey(resourceId) });
  const upload = useMutation({
    mutationFn: async (list: File[]) => {
      const queued = list.map((f, i) => ({
        key: `${Date.now()}-${i}`,
        name: f.name,
        progress: { loaded: 0, total: f.size },
      }));
      setSending(queued);
      const failed: Problem[] = [];
      let sent = 0;
      // One after another: each gets the whole connection, and the bars fill in turn.
      for (const [i, file] of list.entries()) {
        const key = queued[i]?.key;
        try {
          await uploadAttachment(resourceId, file, {
            onProgress: (p) =>
              setSending((s) => s.map((x) => (x.key === key ? { ...x, progress: p } : x))),
          });
          sent++;
        } catch (err) {
          const p = describeError(err);
          failed.push({ ...p, text: `${t.files.failed(file.name)}：${p.text}` });
        }
        setSending((s) => s.filter((x) => x.key !== key));
      }
      return { sent, failed };
    },
    onSuccess: ({ sent, failed }) => {
      setStatus(sent > 0 ? t.files.uploaded(sent) : undefined);
      setProblems(failed);
    },
    onSettled: () => {
      setSending([]);
      if (input.current) input.current.value = '';
      void refresh();
    },
  });
  const remove = useMutation({
    mutationFn: (a: Attachment) => deleteAttachment(resourceId, a.id),
    onSuccess: (_, a) => {
      setProblems([]);
      setStatus(t.files.deleted(a.originalName));
      void refresh();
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
                <a href={downloadUrl(a)} download={a.originalName} className="break" aria-label={t.files.download(a.originalName)}>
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
