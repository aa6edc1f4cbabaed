import { api, type RequestOptions } from './client';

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

export const storageSettingsKey = ['settings', 'storage'] as const;

export function getStorageSettings(options?: RequestOptions): Promise<StorageSettings> {
  return api.get<StorageSettings>('/api/settings/storage', options);
}

// Copies every stored file to the new folder, then uses it; the node answers when it is done.
export function moveLocalStorage(path: string): Promise<MoveResult> {
  return api.post<MoveResult>('/api/settings/storage/move', { path });
}
