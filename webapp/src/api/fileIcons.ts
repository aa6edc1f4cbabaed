import { api, type RequestOptions } from './client';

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

export const fileIconsKey = ['file-format-icons'] as const;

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
