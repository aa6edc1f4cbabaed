import { describe, expect, it } from 'vitest';
import { checkAccount, checkPasswordChange, type AccountFields } from './validate';
import type { FieldErrors } from '../api/errors';

const good: AccountFields = { username: 'ada', displayName: 'Ada', password: 'correct horse' };

describe('checkAccount', () => {
  it.each<[string, Partial<AccountFields>, FieldErrors]>([
    ['a good account', {}, {}],
    [
      'empty fields',
      { username: '', displayName: '', password: '' },
      { username: '请填写用户名', displayName: '请填写显示名称', password: '请填写密码' },
    ],
    ['a name of two characters', { username: 'ab' }, { username: '用户名需要 3 到 64 个字符' }],
    // The node counts characters, not bytes: three Chinese characters are enough.
    ['a name of three Chinese characters', { username: '王小明' }, {}],
    ['a name of 65 characters', { username: 'a'.repeat(65) }, { username: '用户名需要 3 到 64 个字符' }],
    ['a password of seven characters', { password: 'abcdefg' }, { password: '密码至少 8 个字符' }],
    ['a password of 8 Chinese characters (24 bytes)', { password: '一二三四五六七八' }, {}],
    [
      'a password longer than 72 bytes',
      { password: '密'.repeat(25) },
      { password: '密码最长 72 字节（约 24 个汉字）' },
    ],
    ['a confirmation that differs', { passwordConfirm: 'correct horse!' }, { passwordConfirm: '两次输入的密码不一致' }],
  ])('%s', (_name, change, want) => {
    expect(checkAccount({ ...good, ...change })).toEqual(want);
  });
});

describe('checkPasswordChange', () => {
  it('leaves the minimum length to the node but catches the rest', () => {
    expect(checkPasswordChange({ currentPassword: 'x', newPassword: 'short', newPasswordConfirm: 'short' })).toEqual(
      {},
    );
    expect(checkPasswordChange({ currentPassword: '', newPassword: 'a'.repeat(73), newPasswordConfirm: '' })).toEqual({
      currentPassword: '请填写当前密码',
      newPassword: '密码最长 72 字节（约 24 个汉字）',
    });
    expect(
      checkPasswordChange({ currentPassword: 'x', newPassword: 'newpass1', newPasswordConfirm: 'newpass2' }),
    ).toEqual({ newPasswordConfirm: '两次输入的密码不一致' });
  });
});
