import { describe, expect, it } from 'vitest';
import { ApiError } from '../api/client';
import type { NavItem, NavList } from '../api/navItems';
import { pageMatches, pagesFor } from '../layout/appPages';
import { highlightPieces } from '../lib/highlight';
import { formatBytes } from '../lib/text';
import { normaliseExtension } from '../pages/admin/FileIconsPage';
import { requestOf } from '../pages/admin/NavigationPage';
import { shortfall } from '../pages/admin/StoragePage';
import { kindsToRefresh } from '../session/changes';
import { buildNavTree, linkTagNames, linkTarget, newFromLink } from './navTree';

const item = (id: string, kind: 'group' | 'link', sortOrder: number, extra: Partial<NavItem> = {}): NavItem => ({
  id,
  kind,
  label: id,
  tagMode: 'any',
  sortOrder,
  createdAt: '',
  updatedAt: '',
  ...extra,
});

describe('navigation tree', () => {
  const list: NavList = {
    items: [
      item('ai', 'group', 1),
      item('docs', 'group', 0),
      item('mcp', 'link', 0),
      item('rag', 'link', 1),
      item('md', 'link', 0),
      item('loose2', 'link', 9),
      item('loose1', 'link', 3),
    ],
    memberships: [
      { navItemId: 'rag', groupId: 'ai', sortOrder: 0 },
      { navItemId: 'mcp', groupId: 'ai', sortOrder: 1 },
      { navItemId: 'md', groupId: 'docs', sortOrder: 0 },
      { navItemId: 'rag', groupId: 'docs', sortOrder: 1 },
    ],
    tagAssignments: [
      { navItemId: 'rag', tagId: 't2' },
      { navItemId: 'rag', tagId: 't1' },
      { navItemId: 'rag', tagId: 'gone' },
    ],
  };

  it('orders groups by position, links by their position in each group, and keeps ungrouped links apart', () => {
    const tree = buildNavTree(list);
    expect(tree.groups.map((g) => [g.group.id, g.links.map((l) => l.id)])).toEqual([
      ['docs', ['md', 'rag']],
      ['ai', ['rag', 'mcp']],
    ]);
    expect(tree.loose.map((l) => l.id)).toEqual(['loose1', 'loose2']);
  });

  it("turns a link into the list's address with its template, tag names and mode", () => {
    const names = new Map([
      ['t1', '工作'],
      ['t2', 'AI 工具'],
    ]);
    const tags = linkTagNames(list, 'rag', names);
    expect(tags).toEqual(['AI 工具', '工作']);
    const link = item('rag', 'link', 1, { templateId: 'tpl', tagMode: 'all' });
    expect(linkTarget(link, tags)).toBe(
      '/resources?template=tpl&tag=AI+%E5%B7%A5%E5%85%B7&tag=%E5%B7%A5%E4%BD%9C&mode=all&nav=rag',
    );
    expect(linkTarget(item('x', 'link', 0, { tagMode: 'all' }), [])).toBe('/resources?nav=x');
  });

  it.each<[Partial<NavItem>, string | undefined]>([
    [{ templateId: 'a', defaultTemplateId: 'b' }, 'b'],
    [{ templateId: 'a' }, 'a'],
    [{}, undefined],
  ])('creates from %o with template %s', (extra, want) => {
    expect(newFromLink(item('l', 'link', 0, extra))).toBe(want);
  });

  it('sends a group without the members only a link may have', () => {
    const draft = {
      kind: 'group' as const,
      label: ' 资料 ',
      templateId: 't',
      defaultTemplateId: 't',
      tagIds: ['x'],
      tagMode: 'any' as const,
      color: '',
      sortOrder: 'x',
      groupIds: ['g'],
    };
    expect(requestOf(draft)).toEqual({
      kind: 'group',
      label: '资料',
      templateId: null,
      defaultTemplateId: null,
      tagIds: [],
      tagMode: 'any',
      color: null,
      sortOrder: 0,
      groupIds: [],
    });
    expect(requestOf({ ...draft, kind: 'link', sortOrder: '3', color: '#ff0000' })).toMatchObject({
      templateId: 't',
      tagIds: ['x'],
      groupIds: ['g'],
      sortOrder: 3,
      color: '#ff0000',
    });
  });
});

describe('quick switcher pages', () => {
  it('finds pages by name or keyword, without case, and hides admin pages from others', () => {
    const names = (q: string, admin: boolean) =>
      pagesFor(admin)
        .filter((p) => pageMatches(p, q))
        .map((p) => p.path);
    expect(names('TRASH', false)).toEqual(['/trash']);
    expect(names('回收', false)).toEqual(['/trash']);
    expect(names('storage', false)).toEqual([]);
    expect(names('storage', true)).toEqual(['/admin/storage']);
    expect(names('', false)).not.toContain('/admin/users');
  });
});

describe('highlightPieces', () => {
  it.each<[string, string, Array<[string, boolean]>]>([
    [
      'Debian 参考手册',
      '参考',
      [
        ['Debian ', false],
        ['参考', true],
        ['手册', false],
      ],
    ],
    [
      'ABC abc',
      'b',
      [
        ['A', false],
        ['B', true],
        ['C a', false],
        ['b', true],
        ['c', false],
      ],
    ],
    [
      'aaa',
      'aa',
      [
        ['aa', true],
        ['a', false],
      ],
    ],
    [
      '😀x😀',
      'x',
      [
        ['😀', false],
        ['x', true],
        ['😀', false],
      ],
    ],
    ['text', '', [['text', false]]],
    ['text', 'zz', [['text', false]]],
    ['', 'x', []],
  ])('%s / %s', (text, q, want) => {
    expect(highlightPieces(text, q).map((p) => [p.text, p.match])).toEqual(want);
  });
});

describe('small formats', () => {
  it.each<[number, string]>([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [28000, '27.3 KB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [-1, '—'],
  ])('formatBytes(%d)', (n, want) => {
    expect(formatBytes(n)).toBe(want);
  });

  it.each<[string, string]>([
    [' .PDF ', 'pdf'],
    ['tar.gz', 'tar.gz'],
    ['.', ''],
  ])('normaliseExtension(%s)', (ext, want) => {
    expect(normaliseExtension(ext)).toBe(want);
  });

  it('reads the room a move lacked from the 409 answer only', () => {
    const body = { error: 'not enough room', freeBytes: 10, requiredBytes: 30, shortfallBytes: 20 };
    expect(shortfall(new ApiError(409, 'not enough room', undefined, body))).toEqual({
      free: 10,
      required: 30,
      missing: 20,
    });
    expect(shortfall(new ApiError(400, 'x', undefined, body))).toBeUndefined();
    expect(shortfall(new ApiError(409, 'x'))).toBeUndefined();
  });
});

describe('change events', () => {
  it.each<[string, string[]]>([
    ['resources', ['resources', 'tags', 'trash', 'favorites', 'recent', 'search']],
    ['trash', ['trash', 'resources', 'tags', 'favorites', 'recent', 'search']],
    ['nav-items', ['nav-items']],
  ])('a change of %s refreshes %o', (kind, want) => {
    expect(kindsToRefresh({ kind })).toEqual(want);
  });
});
