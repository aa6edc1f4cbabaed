import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it } from 'vitest';
import { refreshAfter } from './changes';

// One query under each kind of data the app keeps, as its pages key them.
const KEYS: readonly (readonly unknown[])[] = [
  ['resources', 'list', { limit: 20 }],
  ['resources', 'r1'],
  ['resources', 'r1', 'files'],
  ['tags'],
  ['templates', 'list'],
  ['trash'],
  ['nav-items'],
  ['favorites'],
  ['recent'],
  ['search', 'x'],
  ['users'],
  ['file-format-icons'],
  ['settings', 'storage'],
  ['auth', 'me'],
];

const LISTS = ['favorites', 'recent', 'search'];

describe('refreshAfter', () => {
  it.each<[string, string[]]>([
    ['resources', ['resources', 'tags', 'trash', ...LISTS]],
    ['trash', ['trash', 'resources', 'tags', ...LISTS]],
    ['tags', ['tags', 'resources', 'nav-items', ...LISTS]],
    ['templates', ['templates', 'resources', 'nav-items', ...LISTS]],
    ['nav-items', ['nav-items']],
    ['users', ['users']],
    ['settings', ['settings']],
  ])('after a change of %s marks stale the queries under %j only', async (kind, roots) => {
    const client = new QueryClient();
    for (const key of KEYS) client.setQueryData(key, 'data');
    await refreshAfter(client, kind);
    for (const key of KEYS) {
      expect(client.getQueryState(key)?.isInvalidated, JSON.stringify(key)).toBe(roots.includes(key[0] as string));
    }
  });
});
