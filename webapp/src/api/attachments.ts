import { queryOptions } from '@tanstack/react-query';
import { useState } from 'react';
import { t } from '../i18n';
import { api, errorFromAnswer, ApiError, type RequestOptions } from './client';
import { describeError, type Problem } from './errors';
import { resourceKeys } from './resources';
import { useWrite, type MutationConfig } from './write';

export interface Attachment {
  id: string;
  resourceId: string;
  originalName: string;
  sizeBytes: number;
  mimeType: string;
  uploadedBy: string;
  uploadedAt: string;
  // Set when the file is the value of one of the resource's file, image or video fields.
  fieldKey?: string;
  contentHash?: string;
}

export const attachmentKeys = {
  of: (resourceId: string) => [...resourceKeys.detail(resourceId), 'files'] as const,
};

const base = (resourceId: string) => `/api/resources/${encodeURIComponent(resourceId)}/files`;

export function listAttachments(resourceId: string, options?: RequestOptions): Promise<Attachment[]> {
  return api.get<Attachment[]>(base(resourceId), options);
}

export const attachmentQueries = {
  of: (resourceId: string) =>
    queryOptions({
      queryKey: attachmentKeys.of(resourceId),
      queryFn: ({ signal }) => listAttachments(resourceId, { signal }),
    }),
};

export function deleteAttachment(resourceId: string, fileId: string): Promise<void> {
  return api.delete<void>(`${base(resourceId)}/${encodeURIComponent(fileId)}`);
}

export function useDeleteAttachment(resourceId: string, config?: MutationConfig<void, Attachment>) {
  return useWrite({ kind: 'resources', send: (a: Attachment) => deleteAttachment(resourceId, a.id) }, config);
}

// The file as stored; the node answers it as a download.
export function downloadUrl(a: Pick<Attachment, 'id' | 'resourceId'>): string {
  return `${base(a.resourceId)}/${encodeURIComponent(a.id)}`;
}

// Only these are converted by the node; it decides by the uploaded name's extension.
export function hasImageVariants(name: string): boolean {
  const dot = name.lastIndexOf('.');
  if (dot <= 0 && !name.startsWith('.')) return false;
  const ext = name.slice(dot + 1).toLowerCase();
  return ext === 'jpg' || ext === 'jpeg' || ext === 'png' || ext === 'svg';
}

// The image scaled by the node to `width` pixels across (a small one is enlarged; the page shows
// it at its own size anyway). An SVG comes back as it is.
export function thumbnailUrl(a: Pick<Attachment, 'id' | 'resourceId'>, width: number): string {
  return `${downloadUrl(a)}?${new URLSearchParams({ width: String(width) }).toString()}`;
}

export interface UploadProgress {
  loaded: number;
  total: number;
}

/**
 * Sends one file, as a field's value when `fieldKey` is given (replacing the field's file).
 * Uses XMLHttpRequest, which reports how much of the body has gone out.
 */
export function uploadAttachment(
  resourceId: string,
  file: File,
  options: {
    fieldKey?: string;
    onProgress?(p: UploadProgress): void;
    signal?: AbortSignal;
  } = {},
): Promise<Attachment> {
  const form = new FormData();
  if (options.fieldKey) form.append('fieldKey', options.fieldKey);
  form.append('file', file, file.name);
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', base(resourceId));
    xhr.setRequestHeader('X-Requested-With', 'XMLHttpRequest');
    xhr.setRequestHeader('Accept', 'application/json');
    xhr.upload.addEventListener('progress', (e) => {
      options.onProgress?.({ loaded: e.loaded, total: e.lengthComputable ? e.total : file.size });
    });
    xhr.addEventListener('load', () => {
      if (xhr.status >= 200 && xhr.status < 300) {
        try {
          resolve(JSON.parse(xhr.responseText) as Attachment);
        } catch {
          reject(new ApiError(xhr.status, t.errors.unexpected));
        }
      } else {
        reject(errorFromAnswer(xhr.status, xhr.responseText));
      }
    });
    xhr.addEventListener('error', () => reject(new ApiError(0, t.errors.network)));
    xhr.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    options.signal?.addEventListener('abort', () => xhr.abort());
    xhr.send(form);
  });
}

// A file on its way, with how much of it has gone.
export interface Sending {
  key: string;
  name: string;
  progress: UploadProgress;
}

export interface Uploaded {
  sent: number;
  // One problem a file that did not go, naming it.
  failed: Problem[];
}

// Sends files as a resource's loose attachments, one after another: each gets the whole
// connection, and their progress fills in turn. `sending` holds the files still to go.
export function useUploadAttachments(resourceId: string, config: MutationConfig<Uploaded, File[]> = {}) {
  const [sending, setSending] = useState<Sending[]>([]);
  const upload = useWrite(
    {
      kind: 'resources',
      send: async (list: File[]) => {
        const queued = list.map((f, i) => ({
          key: `${Date.now()}-${i}`,
          name: f.name,
          progress: { loaded: 0, total: f.size },
        }));
        setSending(queued);
        const failed: Problem[] = [];
        let sent = 0;
        for (const [i, file] of list.entries()) {
          const key = queued[i]?.key;
          try {
            await uploadAttachment(resourceId, file, {
              onProgress: (p) => setSending((s) => s.map((x) => (x.key === key ? { ...x, progress: p } : x))),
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
    },
    {
      ...config,
      onSettled: (...settled) => {
        setSending([]);
        return config.onSettled?.(...settled);
      },
    },
  );
  return { upload, sending };
}
