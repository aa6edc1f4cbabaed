import { queryOptions, type QueryClient } from '@tanstack/react-query';
import { api, ApiError, errorFromAnswer, type RequestOptions } from './client';
import { useWrite, type MutationConfig } from './write';
import { t } from '../i18n';

export interface BackupVerification {
  at: string;
  file: string;
  ok: boolean;
  files: number;
  bytes: number;
  error?: string;
}

// The automatic backups' settings and history, as every /api/backup/auto route answers them.
// Times that never happened are the zero time (year 1).
export interface AutoBackupStatus {
  enabled: boolean;
  dir: string;
  keep: number;
  recipient: string;
  keyFile: string;
  lastAttempt: string;
  lastSuccess: string;
  lastFile?: string;
  lastBytes?: number;
  lastError?: string;
  verification?: BackupVerification;
  nextRun?: string;
  suggestions: string[];
}

export function happened(time: string): boolean {
  return time !== '' && !time.startsWith('0001-');
}

export const backupKeys = {
  all: ['backup'] as const,
  auto: () => [...backupKeys.all, 'auto'] as const,
};

export const backupQueries = {
  auto: () =>
    queryOptions({
      queryKey: backupKeys.auto(),
      queryFn: ({ signal }) => api.get<AutoBackupStatus>('/api/backup/auto', { signal }),
    }),
};

export interface EnableAutoBackup {
  dir: string;
  keep: number;
  passphrase: string;
}

// Each write answers the whole status, which replaces the cached one.
const apply = (client: QueryClient, data: AutoBackupStatus) => client.setQueryData(backupKeys.auto(), data);

export function useEnableAutoBackup(config?: MutationConfig<AutoBackupStatus, EnableAutoBackup>) {
  return useWrite(
    { kind: 'backup', send: (v: EnableAutoBackup) => api.post<AutoBackupStatus>('/api/backup/auto', v), apply },
    config,
  );
}

export function useSetBackupKeep(config?: MutationConfig<AutoBackupStatus, number>) {
  return useWrite(
    { kind: 'backup', send: (keep: number) => api.patch<AutoBackupStatus>('/api/backup/auto', { keep }), apply },
    config,
  );
}

export function useDisableAutoBackup(config?: MutationConfig<AutoBackupStatus, void>) {
  return useWrite({ kind: 'backup', send: () => api.delete<AutoBackupStatus>('/api/backup/auto'), apply }, config);
}

export function useRunAutoBackup(config?: MutationConfig<AutoBackupStatus, void>) {
  return useWrite({ kind: 'backup', send: () => api.post<AutoBackupStatus>('/api/backup/auto/run'), apply }, config);
}

export function useVerifyAutoBackup(config?: MutationConfig<AutoBackupStatus, string>) {
  return useWrite(
    {
      kind: 'backup',
      send: (passphrase: string) => api.post<AutoBackupStatus>('/api/backup/auto/verify', { passphrase }),
      apply,
    },
    config,
  );
}

export interface DownloadedBackup {
  name: string;
  blob: Blob;
}

// The file name from a Content-Disposition of the form the node writes.
export function dispositionName(header: string | null): string {
  const m = /filename="([^"]+)"/.exec(header ?? '');
  return m?.[1] ?? 'tarnwick.twbackup';
}

// Downloads the whole node as a passphrase-sealed backup. The node streams the file as it
// writes it, so `onProgress` hears of every piece received; a transfer the node broke off
// fails instead of giving a short file.
export async function downloadBackup(
  passphrase: string,
  onProgress: (received: number) => void,
  options: RequestOptions = {},
): Promise<DownloadedBackup> {
  let res: Response;
  try {
    res = await fetch('/api/backup', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Requested-With': 'XMLHttpRequest' },
      body: JSON.stringify({ passphrase }),
      credentials: 'same-origin',
      signal: options.signal,
    });
  } catch (err) {
    if (options.signal?.aborted) throw err;
    throw new ApiError(0, t.errors.network);
  }
  if (!res.ok) throw errorFromAnswer(res.status, await res.text());
  const name = dispositionName(res.headers.get('Content-Disposition'));
  const chunks: BlobPart[] = [];
  let received = 0;
  if (!res.body) throw new ApiError(res.status, t.errors.unexpected);
  const reader = res.body.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      received += value.byteLength;
      onProgress(received);
    }
  } catch (err) {
    if (options.signal?.aborted) throw err;
    throw new ApiError(0, t.backup.broken);
  }
  return { name, blob: new Blob(chunks, { type: 'application/octet-stream' }) };
}
