import { queryOptions } from '@tanstack/react-query';
import { api, type RequestOptions } from './client';
import { useWrite, type MutationConfig } from './write';

export interface FileIcon {
  id: string;
  extension: string;
  formatName: string;
  description: string;
  iconResourceId: string;
  createdAt: string;
  updatedAt: string;
}

export interface FileIconRequest {
  extension: string;
  formatName: string;
  description: string;
  iconResourceId: string;
}

export const fileIconKeys = { all: ['file-format-icons'] as const };

const path = (id: string) => `/api/file-format-icons/${encodeURIComponent(id)}`;

export function listFileIcons(options?: RequestOptions): Promise<FileIcon[]> {
  return api.get<FileIcon[]>('/api/file-format-icons', options);
}

export function createFileIcon(body: FileIconRequest): Promise<FileIcon> {
  return api.post<FileIcon>('/api/file-format-icons', body);
}

export function updateFileIcon(id: string, body: FileIconRequest): Promise<FileIcon> {
  return api.patch<FileIcon>(path(id), body);
}

export function deleteFileIcon(id: string): Promise<void> {
  return api.delete<void>(path(id));
}

export const fileIconQueries = {
  list: () => queryOptions({ queryKey: fileIconKeys.all, queryFn: ({ signal }) => listFileIcons({ signal }) }),
};

// Creates an icon, or updates `icon` when one is given.
export function useSaveFileIcon(icon: FileIcon | undefined, config?: MutationConfig<FileIcon, FileIconRequest>) {
  return useWrite(
    {
      kind: 'file-format-icons',
      send: (body: FileIconRequest) => (icon ? updateFileIcon(icon.id, body) : createFileIcon(body)),
    },
    config,
  );
}

export function useDeleteFileIcon(config?: MutationConfig<void, FileIcon>) {
  return useWrite({ kind: 'file-format-icons', send: (icon: FileIcon) => deleteFileIcon(icon.id) }, config);
}
