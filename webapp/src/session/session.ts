// Whether someone is signed in, as the node answers GET /api/auth/me, and how a request that
// the node refused for want of a session takes the app back to the sign-in page.
import type { User } from '../api/auth';
import { ApiError } from '../api/client';
import { describeError, type Problem } from '../api/errors';

export const sessionKey = ['auth', 'me'] as const;

export type SessionState =
  | { status: 'checking' }
  | { status: 'signedOut' }
  | { status: 'signedIn'; user: User }
  | { status: 'unreachable'; problem: Problem };

// The parts of the session query this depends on. The query answers null for "nobody".
export interface SessionQuery {
  status: 'pending' | 'error' | 'success';
  data: User | null | undefined;
  error: unknown;
}

export function sessionState(q: SessionQuery): SessionState {
  // A failed refetch keeps the answer it had: a hiccup of the connection signs nobody out.
  if (q.data === null) return { status: 'signedOut' };
  if (q.data !== undefined) return { status: 'signedIn', user: q.data };
  if (q.status === 'error') return { status: 'unreachable', problem: describeError(q.error) };
  return { status: 'checking' };
}

// Queries and mutations made without a session (sign-in, registration, sign-out) carry this
// meta: a 401 there answers the request itself and says nothing about a session.
export const withoutSession = { withoutSession: true } as const;

export function losesSession(error: unknown, meta: Record<string, unknown> | undefined): boolean {
  return error instanceof ApiError && error.status === 401 && meta?.withoutSession !== true;
}

type Listener = (error: ApiError) => void;
const listeners = new Set<Listener>();

export function onSessionLost(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// Called by the query client for every failed query and mutation.
export function reportFailure(error: unknown, meta: Record<string, unknown> | undefined): void {
  if (!losesSession(error, meta)) return;
  for (const listener of listeners) listener(error as ApiError);
}
