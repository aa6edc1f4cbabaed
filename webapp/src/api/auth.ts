import { api, type RequestOptions } from './client';

export type Role = 'admin' | 'user';

export interface User {
  id: string;
  username: string;
  displayName: string;
  role: Role;
  mustChangePassword: boolean;
  createdAt: string;
  updatedAt: string;
}

// The signed-in account; fails with status 401 when there is no valid session.
export function fetchMe(options?: RequestOptions): Promise<User> {
  return api.get<User>('/api/auth/me', options);
}
