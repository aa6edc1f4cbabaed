import { api, ApiError, type RequestOptions } from './client';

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

// The signed-in account, or null when nobody is signed in.
export async function fetchSession(options?: RequestOptions): Promise<User | null> {
  try {
    return await fetchMe(options);
  } catch (err) {
    if (err instanceof ApiError && err.status === 401) return null;
    throw err;
  }
}

export interface Credentials {
  username: string;
  password: string;
}

export interface Registration extends Credentials {
  displayName: string;
}

// The node answers both with the account and sets the session cookie itself.
export function login(body: Credentials): Promise<User> {
  return api.post<User>('/api/auth/login', body);
}

// Whether the node still takes the first registration (it has no account yet). A node that has
// no such route (a shared server) or cannot be asked counts as closed.
export async function fetchRegistrationOpen(options?: RequestOptions): Promise<boolean> {
  try {
    const answer = await api.get<{ open?: unknown }>('/api/auth/register', options);
    return answer.open === true;
  } catch (err) {
    if (err instanceof ApiError) return false;
    throw err;
  }
}

// Not under "auth": it is forgotten with the account data at every sign-in and sign-out, so the
// sign-in page asks again after the first account was made.
export const registrationKey = ['registration'] as const;

export function register(body: Registration): Promise<User> {
  return api.post<User>('/api/auth/register', body);
}

export function logout(): Promise<void> {
  return api.post<void>('/api/auth/logout');
}

export interface PasswordChange {
  currentPassword: string;
  newPassword: string;
}

export function changePassword(body: PasswordChange): Promise<void> {
  return api.post<void>('/api/auth/password', body);
}
