import type { Registration, Role, User } from './auth';
import { queryOptions } from '@tanstack/react-query';
import { api, type RequestOptions } from './client';
import { useWrite, type MutationConfig } from './write';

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

export const userKeys = { all: ['users'] as const };

export const userQueries = {
  list: () => queryOptions({ queryKey: userKeys.all, queryFn: ({ signal }) => listUsers({ signal }) }),
};

export function useCreateUser(config?: MutationConfig<User, NewUser>) {
  return useWrite({ kind: 'users', send: createUser }, config);
}

export interface RoleChange {
  user: User;
  role: Role;
}

export function useSetUserRole(config?: MutationConfig<void, RoleChange>) {
  return useWrite({ kind: 'users', send: ({ user, role }: RoleChange) => setUserRole(user.id, role) }, config);
}

export function useDeleteUser(config?: MutationConfig<void, User>) {
  return useWrite({ kind: 'users', send: (user: User) => deleteUser(user.id) }, config);
}
