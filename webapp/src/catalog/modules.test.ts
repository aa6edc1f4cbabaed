import { describe, expect, it } from 'vitest';
import type { Module, ModuleState } from '../api/modules';
import { expiryFromDate, keyState } from './apiKeys';
import { moduleLinks, moduleOfTemplate, templateShown, templatesOf, withModule } from './modules';

const mod = (id: string, templateIds: string[], extra: Partial<Module> = {}): Module => ({
  id,
  name: id,
  description: '',
  icon: '🧩',
  templateIds,
  source: 'builtin',
  ...extra,
});

// Registry order: built-in, then uploaded (one claiming a built-in's template), then custom.
const state: ModuleState = {
  catalog: [
    mod('bookmarks', ['t-bm']),
    mod('docs', ['t-doc', 't-shared']),
    mod('recipes', ['t-recipe', 't-shared'], { source: 'uploaded' }),
    mod('custom', [], { core: true }),
  ],
  installed: ['docs', 'custom'],
  chosen: true,
  fieldTypes: [],
};

describe('modules', () => {
  it('gives a template to the last module that claims it, else to custom', () => {
    expect(moduleOfTemplate(state.catalog, 't-shared')).toBe('recipes');
    expect(moduleOfTemplate(state.catalog, 't-doc')).toBe('docs');
    expect(moduleOfTemplate(state.catalog, 't-mine')).toBe('custom');
  });

  it('shows the templates of installed modules only', () => {
    expect(['t-bm', 't-doc', 't-shared', 't-mine'].filter((id) => templateShown(state, id))).toEqual([
      't-doc',
      't-mine',
    ]);
    const templates = [{ id: 't-shared' }, { id: 't-doc' }, { id: 't-mine' }];
    expect(templatesOf(state, 'docs', templates)).toEqual([{ id: 't-doc' }]);
    expect(templatesOf(state, 'custom', templates)).toEqual([{ id: 't-mine' }]);
  });

  it('toggles a module in registry order and never drops a core one', () => {
    expect(withModule(state, 'bookmarks', true)).toEqual(['bookmarks', 'docs', 'custom']);
    expect(withModule(state, 'docs', false)).toEqual(['custom']);
    expect(withModule({ ...state, installed: [] }, 'custom', false)).toEqual(['custom']);
    expect(moduleLinks(state).map((m) => m.id)).toEqual(['docs']);
  });
});

describe('api keys', () => {
  const now = new Date('2026-06-01T12:00:00Z');
  it.each([
    [{}, 'active'],
    [{ expiresAt: '2026-06-01T12:00:01Z' }, 'active'],
    [{ expiresAt: '2026-06-01T12:00:00Z' }, 'expired'],
    [{ revokedAt: '2026-05-01T00:00:00Z', expiresAt: '2020-01-01T00:00:00Z' }, 'revoked'],
  ])('judges %j as %s', (key, want) => {
    expect(keyState(key, now)).toBe(want);
  });

  it('lets a key work through the whole chosen day', () => {
    const at = expiryFromDate('2026-12-31');
    expect(at).toBeDefined();
    const end = new Date(at as string);
    expect([end.getFullYear(), end.getMonth(), end.getDate(), end.getHours()]).toEqual([2027, 0, 1, 0]);
    expect(expiryFromDate('')).toBeUndefined();
    expect(expiryFromDate('31.12.2026')).toBeUndefined();
  });
});
