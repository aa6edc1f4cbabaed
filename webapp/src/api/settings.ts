import { queryOptions } from '@tanstack/react-query';
import { api, type RequestOptions } from './client';
import { useWrite, type MutationConfig } from './write';

export type StorageSettings =
  | { backend: 'local'; localPath: string; localSizeBytes?: number }
  | {
      backend: 's3';
      s3Endpoint: string;
      s3Region: string;
      s3Bucket: string;
      s3UseSSL: boolean;
      s3PathStyle: boolean;
    };

export interface MoveResult {
  localPath: string;
  warning?: string;
}

export const settingsKeys = {
  all: ['settings'] as const,
  storage: () => [...settingsKeys.all, 'storage'] as const,
};

export function getStorageSettings(options?: RequestOptions): Promise<StorageSettings> {
  return api.get<StorageSettings>('/api/settings/storage', options);
}

// Copies every stored file to the new folder, then uses it; the node answers when it is done.
export function moveLocalStorage(path: string): Promise<MoveResult> {
  return api.post<MoveResult>('/api/settings/storage/move', { path });
}

export const settingsQueries = {
  storage: () =>
    queryOptions({ queryKey: settingsKeys.storage(), queryFn: ({ signal }) => getStorageSettings({ signal }) }),
};

export function useMoveLocalStorage(config?: MutationConfig<MoveResult, string>) {
  return useWrite({ kind: 'settings', send: moveLocalStorage }, config);
}
