import { afterEach, describe, expect, it } from 'vitest';
import type { User } from '../api/auth';
import { ApiError } from '../api/client';
import { makeQueryClient } from '../queryClient';
import { concernsSession, parseChange } from './changes';
import {
  losesSession,
  onSessionLost,
  sessionState,
  withoutSession,
  type SessionQuery,
  type SessionState,
} from './session';

const ada: User = {
  id: 'u1',
  username: 'ada',
  displayName: 'Ada',
  role: 'admin',
  mustChangePassword: false,
  createdAt: '2025-01-31T08:15:02.5Z',
  updatedAt: '2025-01-31T08:15:02.5Z',
};

describe('sessionState', () => {
  it.each<[string, SessionQuery, SessionState]>([
    ['still asking', { status: 'pending', data: undefined, error: null }, { status: 'checking' }],
    ['nobody signed in', { status: 'success', data: null, error: null }, { status: 'signedOut' }],
    ['signed in', { status: 'success', data: ada, error: null }, { status: 'signedIn', user: ada }],
    [
      'a failed refetch keeps the account',
      { status: 'error', data: ada, error: new ApiError(0, '网络错误') },
      { status: 'signedIn', user: ada },
    ],
    [
      'a node that cannot be reached',
      { status: 'error', data: undefined, error: new ApiError(500, 'internal error') },
      { status: 'unreachable', problem: { text: '节点内部错误', original: 'internal error' } },
    ],
  ])('%s', (_name, query, want) => {
    expect(sessionState(query)).toEqual(want);
  });
});

describe('losesSession', () => {
  it.each<[string, unknown, Record<string, unknown> | undefined, boolean]>([
    ['a 401 of a signed-in request', new ApiError(401, 'invalid session'), undefined, true],
    ['a 401 after a password change elsewhere', new ApiError(401, '密码已修改，请重新登录'), {}, true],
    ['a 401 answering a sign-in', new ApiError(401, 'invalid username or password'), withoutSession, false],
    ['a 403', new ApiError(403, 'forbidden'), undefined, false],
    ['a lost connection', new ApiError(0, '网络错误'), undefined, false],
  ])('%s: %s', (_name, err, meta, want) => {
    expect(losesSession(err, meta)).toBe(want);
  });
});

describe('the query client', () => {
  const stops: Array<() => void> = [];
  afterEach(() => {
    for (const stop of stops.splice(0)) stop();
  });

  it('reports a lost session from queries and mutations, but not from sign-in', async () => {
    const client = makeQueryClient();
    const lost: string[] = [];
    stops.push(onSessionLost((err) => lost.push(err.message)));

    await client
      .fetchQuery({
        queryKey: ['users'],
        queryFn: () => Promise.reject(new ApiError(401, 'invalid session')),
      })
      .catch(() => undefined);
    const failing = (message: string) => () => Promise.reject(new ApiError(401, message));
    await client
      .getMutationCache()
      .build(client, { mutationFn: failing('not authenticated') })
      .execute(undefined)
      .catch(() => undefined);
    await client
      .getMutationCache()
      .build(client, { mutationFn: failing('invalid username or password'), meta: withoutSession })
      .execute(undefined)
      .catch(() => undefined);

    expect(lost).toEqual(['invalid session', 'not authenticated']);
  });
});

describe('change events', () => {
  it.each<[string, ReturnType<typeof parseChange>]>([
    [
      '{"kind":"users","id":"u2","by":"u1","at":"2025-01-31T08:15:02.5Z"}',
      { kind: 'users', id: 'u2', by: 'u1', at: '2025-01-31T08:15:02.5Z' },
    ],
    [
      '{"kind":"modules","at":"2025-01-31T08:15:02Z"}',
      { kind: 'modules', id: undefined, by: undefined, at: '2025-01-31T08:15:02Z' },
    ],
    ['{"kind":""}', null],
    ['{"id":"x"}', null],
    ['[1]', null],
    ['not json', null],
  ])('parses %s', (data, want) => {
    expect(parseChange(data)).toEqual(want);
  });

  it('recognises a change to the signed-in account', () => {
    expect(concernsSession({ kind: 'users', id: 'u1' }, 'u1')).toBe(true);
    expect(concernsSession({ kind: 'users', id: 'u2' }, 'u1')).toBe(false);
    expect(concernsSession({ kind: 'resources', id: 'u1' }, 'u1')).toBe(false);
  });
});
