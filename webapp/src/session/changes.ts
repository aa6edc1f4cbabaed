// Follows the node's change events while someone is signed in. Every query whose key begins
// with an event's kind ("users", "resources", ...) is refetched when a change of that kind
// arrives, whoever made it.
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import type { User } from '../api/auth';
import { sessionKey } from './session';

export interface Change {
  kind: string;
  id?: string;
  by?: string;
  at?: string;
}

export function parseChange(data: string): Change | null {
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object') return null;
  const { kind, id, by, at } = value as Record<string, unknown>;
  if (typeof kind !== 'string' || kind === '') return null;
  return {
    kind,
    id: typeof id === 'string' ? id : undefined,
    by: typeof by === 'string' ? by : undefined,
    at: typeof at === 'string' ? at : undefined,
  };
}

// A change to the signed-in account itself (another administrator changed its role).
export function concernsSession(change: Change, userId: string): boolean {
  return change.kind === 'users' && change.id === userId;
}

// Kinds whose data shows in other kinds' answers: tag counts follow the resources that carry
// them, resources carry tags by name and show their template's, the personal lists and search
// hold resources, and the trash takes them away and gives them back.
const LISTS_OF_RESOURCES = ['favorites', 'recent', 'search'];
const ALSO_REFRESHED: Record<string, readonly string[]> = {
  resources: ['tags', 'trash', ...LISTS_OF_RESOURCES],
  trash: ['resources', 'tags', ...LISTS_OF_RESOURCES],
  tags: ['resources', 'nav-items', ...LISTS_OF_RESOURCES],
  templates: ['resources', 'nav-items', ...LISTS_OF_RESOURCES],
  // Uploading and removing a module package writes templates.
  modules: ['templates', 'resources', 'nav-items', ...LISTS_OF_RESOURCES],
};

export function kindsToRefresh(change: Change): string[] {
  return [change.kind, ...(ALSO_REFRESHED[change.kind] ?? [])];
}

// Marks stale every query a change of `kind` shows in; those on screen are fetched again. The
// kind is the one the node publishes for the write: the first part of its path after /api/.
export async function refreshAfter(client: QueryClient, kind: string): Promise<void> {
  await Promise.all(kindsToRefresh({ kind }).map((k) => client.invalidateQueries({ queryKey: [k] })));
}

async function refresh(client: QueryClient, change: Change, userId: string): Promise<void> {
  const kind = { queryKey: [change.kind] };
  if (concernsSession(change, userId)) {
    const before = client.getQueryData<User | null>(sessionKey)?.role;
    await client.invalidateQueries({ queryKey: sessionKey });
    // A new role changes which pages exist; the queries of the pages that go away must not be
    // asked again, since the node would now refuse them.
    if (client.getQueryData<User | null>(sessionKey)?.role !== before) {
      await client.invalidateQueries({ ...kind, refetchType: 'none' });
      return;
    }
  }
  await refreshAfter(client, change.kind);
}

export function useChangeEvents(userId: string): void {
  const client = useQueryClient();
  useEffect(() => {
    const source = new EventSource('/api/events');
    source.addEventListener('change', (event) => {
      const change = parseChange((event as MessageEvent<string>).data);
      if (change) void refresh(client, change, userId);
    });
    source.addEventListener('error', () => {
      // The browser gives up for good when the node refuses the stream; asking for the session
      // again tells whether it ended.
      if (source.readyState === EventSource.CLOSED) {
        void client.invalidateQueries({ queryKey: sessionKey });
      }
    });
    // The node keeps no history: whatever changed before the stream (re)opened is unknown, so
    // what was read until then is read again (answers still on their way were asked for about
    // when the stream opened, and are left alone).
    source.addEventListener('open', () => {
      const opened = Date.now();
      void client.invalidateQueries({
        predicate: (q) => q.state.dataUpdatedAt > 0 && q.state.dataUpdatedAt < opened,
      });
    });
    return () => source.close();
  }, [client, userId]);
}
