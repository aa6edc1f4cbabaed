import { describe, expect, it } from 'vitest';
import type { TemplateField } from '../api/templates';
import {
  checkTypeData,
  formFromTypeData,
  parseNumber,
  passwordsToSeal,
  SECRET_MASK,
  setFieldValue,
  typeDataFromForm,
  type FieldValue,
} from './typeData';

let n = 0;
function field(key: string, fieldType: string, extra: Partial<TemplateField> = {}): TemplateField {
  n += 1;
  return {
    id: `f${n}`,
    templateId: 't',
    key,
    label: `L-${key}`,
    fieldType,
    options: [],
    required: false,
    sortOrder: n,
    ...extra,
  };
}

const fields = [
  field('title2', 'text'),
  field('port', 'number'),
  field('url', 'url'),
  field('items', 'stringlist'),
  field('secret', 'secret'),
  field('pw', 'password'),
  field('pic', 'image'),
  field('doc', 'file'),
  field('kind', 'select', { options: ['a', 'b'] }),
  field('odd', 'checkbox'),
];

const stored = {
  title2: 42,
  port: 8080,
  url: 'https://example.test/',
  items: ['x', 'y'],
  secret: SECRET_MASK,
  pw: { v: 3, vaultId: 'v', iv: 'aQ==', ct: 'Yw==', at: '2025-01-01T00:00:00Z' },
  pic: 'img-1',
  doc: 'ignored',
  kind: 'zzz',
  odd: { any: true },
  dropped: 'not a field',
};

function edit(values: Record<string, FieldValue>) {
  let form = formFromTypeData(fields, stored);
  for (const [k, v] of Object.entries(values)) form = setFieldValue(form, k, v);
  return form;
}

describe('type data of the resource form', () => {
  it('shows stored values as text and an empty box for a stored secret', () => {
    const form = formFromTypeData(fields, stored);
    expect(form.values).toMatchObject({
      title2: '42',
      port: '8080',
      items: ['x', 'y'],
      secret: '',
      kind: 'zzz',
      odd: '{"any":true}',
    });
  });

  it('sends untouched values back as the node gave them, without secrets, passwords or files', () => {
    const sent = typeDataFromForm(fields, formFromTypeData(fields, stored));
    expect(sent).toEqual({
      title2: 42,
      port: 8080,
      url: 'https://example.test/',
      items: ['x', 'y'],
      pic: 'img-1',
      kind: 'zzz',
      odd: { any: true },
    });
  });

  it.each<[string, Record<string, FieldValue>, Record<string, unknown>]>([
    ['a number typed', { port: ' 1e3 ' }, { port: 1000 }],
    ['a number cleared', { port: '  ' }, { port: undefined }],
    ['a text cleared', { title2: '' }, { title2: undefined }],
    ['text replacing a number', { title2: '42' }, { title2: '42' }],
    ['list items trimmed, blanks dropped, order kept', { items: [' b ', '', 'a'] }, { items: ['b', 'a'] }],
    ['an emptied list', { items: ['  '] }, { items: [] }],
    ['a new secret', { secret: 's3cret ' }, { secret: 's3cret ' }],
    ['a secret left empty', { secret: '' }, { secret: undefined }],
    ['a select set', { kind: 'a' }, { kind: 'a' }],
  ])('%s', (_, values, expected) => {
    const sent = typeDataFromForm(fields, edit(values));
    for (const [k, v] of Object.entries(expected)) expect(sent[k]).toEqual(v);
  });

  it('never sends a typed password, only hands it over for sealing', () => {
    const form = edit({ pw: 'typed in the clear' });
    expect(typeDataFromForm(fields, form).pw).toBeUndefined();
    expect(passwordsToSeal(fields, form)).toEqual({ pw: 'typed in the clear' });
    expect(passwordsToSeal(fields, formFromTypeData(fields, stored))).toEqual({});
  });

  it('does not send a number field that holds no number', () => {
    expect(parseNumber('12abc')).toBeNaN();
    expect(parseNumber('Infinity')).toBeNaN();
    expect(parseNumber('-0.5')).toBe(-0.5);
    expect(typeDataFromForm(fields, edit({ port: '12abc' })).port).toBeUndefined();
  });
});

describe('checks of the resource form', () => {
  const req = (key: string, fieldType: string) => field(key, fieldType, { required: true });

  it.each<[string, TemplateField, unknown, FieldValue | undefined, boolean]>([
    // name, field, stored value, typed value (undefined: untouched), refused
    ['text of spaces', req('a', 'text'), undefined, '   ', true],
    ['text 0 from the node', req('a', 'text'), 0, undefined, false],
    ['text null from the node', req('a', 'text'), null, undefined, true],
    ['list of blanks', req('a', 'stringlist'), undefined, ['', ' '], true],
    ['list with one item', req('a', 'stringlist'), undefined, ['x'], false],
    ['stored secret kept', req('a', 'secret'), SECRET_MASK, '', false],
    ['no secret at all', req('a', 'secret'), '', '', true],
    ['reference unset', req('a', 'reference'), undefined, '', true],
    ['image never checked', req('a', 'image'), undefined, undefined, false],
    ['no password at all', req('a', 'password'), undefined, undefined, true],
    ['a new password', req('a', 'password'), undefined, 'hunter2', false],
    ['stored password kept', req('a', 'password'), { v: 3, vaultId: 'v', iv: 'aQ==', ct: 'aQ==' }, '', false],
  ])('%s', (_, f, storedValue, typed, refused) => {
    let form = formFromTypeData([f], storedValue === undefined ? {} : { a: storedValue });
    if (typed !== undefined) form = setFieldValue(form, 'a', typed);
    const errors = checkTypeData([f], form);
    expect(errors.a !== undefined).toBe(refused);
    if (refused) expect(errors.a).toBe(`请填写${f.label}`);
  });

  it('names a number field that holds something else, required or not', () => {
    const f = field('n', 'number');
    const form = setFieldValue(formFromTypeData([f], {}), 'n', 'twelve');
    expect(checkTypeData([f], form)).toEqual({ n: '请输入数字' });
  });
});
