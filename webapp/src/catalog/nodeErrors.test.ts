import { describe, expect, it } from 'vitest';
import { ApiError } from '../api/client';
import type { FormErrors } from '../api/errors';
import type { TemplateField } from '../api/templates';
import { resourceFormErrors, tagFormErrors, templateFormErrors, unquote } from './nodeErrors';

describe('unquote', () => {
  it.each<[string, string | undefined]>([
    ['"网址"', '网址'],
    ['"say \\"hi\\" \\\\ ok"', 'say "hi" \\ ok'],
    ['"tab\\there\\n"', 'tab\there\n'],
    ['"\\u00e9\\U0001f600"', 'é😀'],
    // Go writes bytes of invalid UTF-8 as \x; valid runs of them decode together.
    ['"\\xe7\\xbd\\x91"', '网'],
    ['"unterminated', undefined],
    ['"bad \\q escape"', undefined],
    ['"inner " quote"', undefined],
  ])('%s', (quoted, expected) => {
    expect(unquote(quoted)).toBe(expected);
  });
});

const f = (key: string, label: string): TemplateField => ({
  id: key,
  templateId: 't',
  key,
  label,
  fieldType: 'text',
  options: [],
  required: true,
  sortOrder: 0,
});

describe('resourceFormErrors', () => {
  const fields = [f('url', '网址'), f('q', 'say "x"'), f('dup1', '同名'), f('dup2', '同名')];
  const bad = (message: string, status = 400) => new ApiError(status, message);

  it.each<[string, ApiError, FormErrors]>([
    ['a required field', bad('invalid input: field "网址" is required'), { fields: { 'typeData.url': '请填写网址' } }],
    [
      'a label with quotes in it',
      bad('invalid input: field "say \\"x\\"" is required'),
      { fields: { 'typeData.q': '请填写say "x"' } },
    ],
    [
      'the first of two fields sharing a label',
      bad('invalid input: field "同名" is required'),
      { fields: { 'typeData.dup1': '请填写同名' } },
    ],
    [
      'a reference to nothing',
      bad('invalid input: field "网址" references a resource that does not exist'),
      { fields: { 'typeData.url': '引用的资源不存在' } },
    ],
    [
      'a reference of the wrong template',
      bad('invalid input: field "网址" must reference a resource of the correct type'),
      { fields: { 'typeData.url': '引用的资源不是要求的模板' } },
    ],
    [
      'an envelope refusal keeps the node text',
      bad('invalid input: field "网址": must be an encrypted password envelope, not a plain value'),
      {
        fields: {
          'typeData.url': 'invalid input: field "网址": must be an encrypted password envelope, not a plain value',
        },
      },
    ],
    [
      'a label the template lacks',
      bad('invalid input: field "旧字段" is required'),
      { fields: {}, general: { text: 'invalid input: field "旧字段" is required' } },
    ],
    [
      'the binder on the title',
      bad("Key: 'CreateInput.Title' Error:Field validation for 'Title' failed on the 'required' tag"),
      { fields: { title: '请填写标题' } },
    ],
    [
      'an unknown template',
      bad('invalid template'),
      { fields: {}, general: { text: '模板不存在', original: 'invalid template' } },
    ],
    ['a refusal', bad('forbidden', 403), { fields: {}, general: { text: '没有权限', original: 'forbidden' } }],
  ])('%s', (_, err, expected) => {
    expect(resourceFormErrors(err, fields)).toEqual(expected);
  });
});

describe('templateFormErrors', () => {
  const fields = [
    { uid: 'a', key: 'url', label: '网址' },
    { uid: 'b', key: ' url', label: '别的' },
    { uid: 'c', key: 'x', label: '  ' },
  ];
  it.each<[string, ApiError, FormErrors]>([
    [
      'a duplicate key at its second use',
      new ApiError(400, 'duplicate field key: url'),
      { fields: { 'fields.b.key': '键名重复：url' } },
    ],
    [
      'a missing label at its field',
      new ApiError(400, 'each field needs a key and a label'),
      { fields: { 'fields.c.label': '每个字段都需要键名和名称' } },
    ],
    ['a taken name', new ApiError(409, 'template name already taken'), { fields: { name: '模板名称已被占用' } }],
    [
      'a template in use',
      new ApiError(409, 'template is in use by existing resources'),
      {
        fields: {},
        general: {
          text: '还有资源（包括回收站中的）在使用这个模板，不能删除',
          original: 'template is in use by existing resources',
        },
      },
    ],
    [
      'an unknown type',
      new ApiError(400, 'invalid field type: checkbox'),
      { fields: {}, general: { text: '无效的字段类型：checkbox', original: 'invalid field type: checkbox' } },
    ],
  ])('%s', (_, err, expected) => {
    expect(templateFormErrors(err, fields)).toEqual(expected);
  });
});

describe('tagFormErrors', () => {
  it.each<[string, ApiError, FormErrors]>([
    [
      'a cycle at the parents',
      new ApiError(409, 'that would make a tag its own ancestor'),
      { fields: { parents: '这样会让标签成为自己的上级' } },
    ],
    ['a taken name', new ApiError(409, 'tag name already taken'), { fields: { name: '标签名称已被占用' } }],
    [
      'a vanished tag',
      new ApiError(404, 'tag not found'),
      { fields: {}, general: { text: '标签不存在', original: 'tag not found' } },
    ],
  ])('%s', (_, err, expected) => {
    expect(tagFormErrors(err)).toEqual(expected);
  });
});
