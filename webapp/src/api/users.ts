import type { Registration, Role, User } from './auth';
import { api, type RequestOptions } from './client';

export interface NewUser extends Registration {
  role: Role;
}

export function listUsers(options?: RequestOptions): Promise<User[]> {
  return api.get<User[]>('/api/users', options);
}

export function createUser(body: NewUser): Promise<User> {
  return api.post<User>('/api/users', body);
}

export function setUserRole(id: string, role: Role): Promise<void> {
  return api.patch<void>(`/api/users/${encodeURIComponent(id)}/role`, { role });
}

export function deleteUser(id: string): Promise<void> {
  return api.delete<void>(`/api/users/${encodeURIComponent(id)}`);
}
