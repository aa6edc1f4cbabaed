import { api, errorFromAnswer, ApiError, type RequestOptions } from './client';
import { t } from '../i18n';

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

export const filesKey = (resourceId: string) => ['resources', resourceId, 'files'] as const;

const base = (resourceId: string) => `/api/resources/${encodeURIComponent(resourceId)}/files`;

export function listAttachments(resourceId: string, options?: RequestOptions): Promise<Attachment[]> {
  return api.get<Attachment[]>(base(resourceId), options);
}

export function deleteAttachment(resourceId: string, fileId: string): Promise<void> {
  return api.delete<void>(`${base(resourceId)}/${encodeURIComponent(fileId)}`);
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
