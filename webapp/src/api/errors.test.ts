import { describe, expect, it } from 'vitest';
import { ApiError } from './client';
import { formErrors, parseBinderMessage, retryDelay, type ErrorRule, type FormErrors } from './errors';

const line = (record: string, member: string, rule: string) =>
  `Key: '${record}.${member}' Error:Field validation for '${member}' failed on the '${rule}' tag`;

describe('parseBinderMessage', () => {
  it('reads every line the binder joined and keeps the rest', () => {
    const msg = [
      line('registerRequest', 'Username', 'min'),
      line('registerRequest', 'DisplayName', 'required'),
      'unexpected EOF',
    ].join('\n');
    expect(parseBinderMessage(msg)).toEqual({
      violations: [
        { member: 'Username', rule: 'min', line: line('registerRequest', 'Username', 'min') },
        {
          member: 'DisplayName',
          rule: 'required',
          line: line('registerRequest', 'DisplayName', 'required'),
        },
      ],
      other: ['unexpected EOF'],
    });
  });
});

describe('formErrors', () => {
  const loginRules: ErrorRule[] = [{ status: 401, text: '用户名或密码不对', plain: true }];
  const createRules: ErrorRule[] = [{ status: 409, field: 'username', text: '用户名已被占用' }];
  const passwordRules: ErrorRule[] = [
    { status: 403, field: 'currentPassword', text: '当前密码不对' },
    { status: 400, message: '新密码至少 8 位', field: 'newPassword' },
  ];

  it.each<[string, unknown, ErrorRule[], FormErrors]>([
    [
      'a login refusal in the interface words alone',
      new ApiError(401, 'invalid username or password'),
      loginRules,
      { fields: {}, general: { text: '用户名或密码不对' } },
    ],
    [
      'a taken name at its field',
      new ApiError(409, 'username already taken'),
      createRules,
      { fields: { username: '用户名已被占用' } },
    ],
    [
      'a wrong current password at its field',
      new ApiError(403, '当前密码不对'),
      passwordRules,
      { fields: { currentPassword: '当前密码不对' } },
    ],
    [
      'a short new password at its field (matched by message)',
      new ApiError(400, '新密码至少 8 位'),
      passwordRules,
      { fields: { newPassword: '新密码至少 8 位' } },
    ],
    [
      'binder violations at their fields, first one per field',
      new ApiError(
        400,
        [
          line('createUserRequest', 'Username', 'min'),
          line('createUserRequest', 'Username', 'max'),
          line('createUserRequest', 'Password', 'min'),
          line('createUserRequest', 'Role', 'oneof'),
          line('changePasswordRequest', 'CurrentPassword', 'required'),
        ].join('\n'),
      ),
      createRules,
      {
        fields: {
          username: '用户名需要 3 到 64 个字符',
          password: '密码至少 8 个字符',
          role: '角色只能是管理员或普通用户',
          currentPassword: '请填写当前密码',
        },
      },
    ],
    [
      'an unknown member or rule as the node wrote it',
      new ApiError(400, `${line('x', 'Username', 'required')}\n${line('x', 'Colour', 'min')}`),
      [],
      { fields: { username: '请填写用户名' }, general: { text: line('x', 'Colour', 'min') } },
    ],
    [
      'a decoder message as it is',
      new ApiError(400, 'unexpected end of JSON input'),
      [],
      { fields: {}, general: { text: 'unexpected end of JSON input' } },
    ],
    [
      'a known node message translated',
      new ApiError(500, 'failed to delete user; they may still own resources'),
      [],
      {
        fields: {},
        general: {
          text: '删除失败：该用户可能仍拥有资源',
          original: 'failed to delete user; they may still own resources',
        },
      },
    ],
    [
      'a registration refusal translated by rule',
      new ApiError(403, 'registration is closed; ask an admin to create your account'),
      [{ status: 403, text: '注册已关闭' }],
      {
        fields: {},
        general: { text: '注册已关闭', original: 'registration is closed; ask an admin to create your account' },
      },
    ],
    ['a lost connection', new ApiError(0, '网络错误'), loginRules, { fields: {}, general: { text: '网络错误' } }],
    ['something that is no answer at all', new TypeError('x'), [], { fields: {}, general: { text: '请求失败' } }],
  ])('shows %s', (_name, err, rules, want) => {
    expect(formErrors(err, rules)).toEqual(want);
  });
});

describe('retryDelay', () => {
  it.each<[ApiError, number]>([
    [new ApiError(429, '尝试次数太多，请 5 秒后再试', 5), 5],
    [new ApiError(429, '尝试次数太多，请 17 秒后再试'), 17],
    [new ApiError(429, 'slow down'), 1],
  ])('waits as %o asks', (err, seconds) => {
    expect(retryDelay(err)).toBe(seconds);
  });
});
