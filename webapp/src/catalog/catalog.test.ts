// The tag tree, the template editor's draft, web links and the list's address.
import { describe, expect, it } from 'vitest';
import { listQuery } from '../api/resources';
import type { Tag, TagList } from '../api/tags';
import type { Template } from '../api/templates';
import { appliedFilter, filterFromParams, filterKey, NO_FILTER, paramsFromFilter } from '../pages/resources/listParams';
import { safeHref } from './links';
import { buildTagTree, selfAndDescendants, type TagNode } from './tagTree';
import { checkDraft, draftFromTemplate, moveItem, requestFromDraft } from './templateDraft';

const tag = (id: string): Tag => ({ id, name: id.toUpperCase(), description: '', color: '#000000', resourceCount: 0 });

// A under nothing; B under A and C; C under nothing; D under B.
const list: TagList = {
  tags: ['d', 'c', 'b', 'a'].map(tag),
  parents: [
    { tagId: 'b', parentId: 'a' },
    { tagId: 'b', parentId: 'c' },
    { tagId: 'd', parentId: 'b' },
  ],
};

const shape = (nodes: TagNode[]): unknown => nodes.map((n) => [n.tag.name, n.otherParents, shape(n.children)]);

describe('tag tree', () => {
  it('lists a tag with two parents under each, naming the other', () => {
    expect(shape(buildTagTree(list))).toEqual([
      ['A', [], [['B', ['C'], [['D', [], []]]]]],
      ['C', [], [['B', ['A'], [['D', [], []]]]]],
    ]);
  });

  it('ends a cycle instead of looping, and ignores edges to unknown tags', () => {
    const looped: TagList = {
      tags: ['a', 'b'].map(tag),
      parents: [
        { tagId: 'b', parentId: 'a' },
        { tagId: 'a', parentId: 'b' },
        { tagId: 'a', parentId: 'gone' },
      ],
    };
    expect(shape(buildTagTree(looped))).toEqual([]);
    expect(shape(buildTagTree({ tags: [tag('a')], parents: [{ tagId: 'a', parentId: 'gone' }] }))).toEqual([
      ['A', [], []],
    ]);
  });

  it('keeps a tag and everything below it out of its own parent choices', () => {
    expect([...selfAndDescendants(list, 'a')].sort()).toEqual(['a', 'b', 'd']);
    expect([...selfAndDescendants(list, 'd')]).toEqual(['d']);
  });
});

const template: Template = {
  id: 't1',
  name: '书签',
  description: '',
  icon: '🔖',
  iconResourceId: 'icon-1',
  allowsAttachments: false,
  enabled: true,
  createdAt: '',
  updatedAt: '',
  fields: [
    {
      id: 'x',
      templateId: 't1',
      key: 'notes',
      label: '备注',
      fieldType: 'textarea',
      options: [],
      required: false,
      sortOrder: 1,
    },
    {
      id: 'y',
      templateId: 't1',
      key: 'url',
      label: '网址',
      fieldType: 'url',
      options: [],
      required: true,
      sortOrder: 0,
    },
    {
      id: 'z',
      templateId: 't1',
      key: 'ref',
      label: '引用',
      fieldType: 'reference',
      options: ['kept'],
      required: false,
      sortOrder: 2,
      referenceTemplateId: 't2',
    },
  ],
};

describe('template draft', () => {
  it('round-trips a template into the request, fields in their order', () => {
    const d = draftFromTemplate(template);
    expect(requestFromDraft(d)).toEqual({
      name: '书签',
      description: '',
      icon: '🔖',
      iconResourceId: 'icon-1',
      allowsAttachments: false,
      enabled: true,
      fields: [
        { key: 'url', label: '网址', fieldType: 'url', options: [], required: true },
        { key: 'notes', label: '备注', fieldType: 'textarea', options: [], required: false },
        {
          key: 'ref',
          label: '引用',
          fieldType: 'reference',
          options: ['kept'],
          required: false,
          referenceTemplateId: 't2',
        },
      ],
    });
  });

  it('reads options one per line and drops a reference template from other types', () => {
    const d = draftFromTemplate(template);
    d.fields[2] = { ...d.fields[2]!, fieldType: 'select', options: ' a \n\n b\n' };
    const sent = requestFromDraft(d).fields[2];
    expect(sent).toEqual({ key: 'ref', label: '引用', fieldType: 'select', options: ['a', 'b'], required: false });
  });

  it('checks name, keys (trimmed, unique) and labels as the node does', () => {
    const d = draftFromTemplate(template);
    d.name = '  ';
    d.fields[1] = { ...d.fields[1]!, key: ' url ' };
    d.fields[2] = { ...d.fields[2]!, key: '', label: ' ' };
    const uid = (i: number) => d.fields[i]!.uid;
    expect(checkDraft(d)).toEqual({
      name: '请填写名称',
      [`fields.${uid(1)}.key`]: '键名重复：url',
      [`fields.${uid(2)}.key`]: '请填写键名',
      [`fields.${uid(2)}.label`]: '请填写名称',
    });
    expect(checkDraft({ ...d, name: 'x', fields: [] })).toEqual({ fields: '模板至少需要一个字段' });
  });

  it('moves a field and stays put at either end', () => {
    expect(moveItem(['a', 'b', 'c'], 2, 0)).toEqual(['c', 'a', 'b']);
    expect(moveItem(['a', 'b'], 0, -1)).toEqual(['a', 'b']);
  });
});

describe('safeHref', () => {
  it.each<[string, string | undefined]>([
    ['https://example.test/a?b', 'https://example.test/a?b'],
    [' http://example.test ', 'http://example.test/'],
    ['javascript:alert(1)', undefined],
    ['JAVASCRIPT:alert(1)', undefined],
    ['data:text/html,x', undefined],
    ['//example.test', undefined],
    ['example.test', undefined],
  ])('%s', (input, expected) => {
    expect(safeHref(input)).toBe(expected);
  });
});

describe('resource list address', () => {
  it('round-trips filters and page through the address', () => {
    const state = { templateId: 't1', tags: ['a b', '工作'], mode: 'all' as const, q: 'x&y', page: 3, nav: 'n1' };
    const params = paramsFromFilter(state);
    expect(filterFromParams(new URLSearchParams(params.toString()))).toEqual(state);
  });

  it('reads junk as the first page of everything', () => {
    expect(filterFromParams(new URLSearchParams('page=-2&mode=ALL&tag='))).toEqual({
      templateId: '',
      tags: [],
      mode: 'any',
      q: '',
      page: 1,
      nav: '',
    });
  });

  it('keys a state by its filters alone, as the address spells them', () => {
    const state = { ...NO_FILTER, q: ' 键盘 ', tags: ['a'], page: 4, nav: 'n1' };
    expect(filterKey(state)).toBe(filterKey({ ...NO_FILTER, q: '键盘', tags: ['a'] }));
    expect(filterKey(state)).not.toBe(filterKey({ ...state, tags: ['a', 'b'] }));
    // How tags combine means nothing without tags.
    expect(filterKey({ ...NO_FILTER, mode: 'all' })).toBe(filterKey(NO_FILTER));
  });

  it('starts a changed filter on the first page, in the sidebar link view while its template and tags stay', () => {
    const view = { ...NO_FILTER, templateId: 't1', tags: ['a'], page: 3, nav: 'n1' };
    expect(appliedFilter({ ...view, q: 'x' }, view)).toEqual({ ...view, q: 'x', page: 1 });
    for (const changed of [{ templateId: '' }, { tags: ['a', 'b'] }, { mode: 'all' as const }]) {
      expect(appliedFilter({ ...view, ...changed }, view)).toEqual({ ...view, ...changed, page: 1, nav: '' });
    }
  });

  it('asks the node with its own parameter names', () => {
    expect(listQuery({ templateId: 't', tags: ['a', 'b'], tagMode: 'all', q: 'q', limit: 21, offset: 40 })).toBe(
      '/api/resources?templateId=t&tag=a&tag=b&tagMode=all&q=q&limit=21&offset=40',
    );
    expect(listQuery({ tags: [], tagMode: 'all', offset: 0 })).toBe('/api/resources');
  });
});
