// Checks made before a form is sent, with the rules the node applies, so that the common
// mistakes are reported at once and in the same words as the node's own refusals.
import type { FieldErrors } from '../api/errors';
import { t } from '../i18n';
import { charCount, utf8Length } from '../lib/text';

const MAX_PASSWORD_BYTES = 72;

function passwordProblem(password: string, label: string): string | undefined {
  if (password === '') return t.validation.required(label);
  if (utf8Length(password) > MAX_PASSWORD_BYTES) return t.validation.passwordLong;
  return undefined;
}

export interface AccountFields {
  username: string;
  displayName: string;
  password: string;
  // Only where the person types their own password a second time.
  passwordConfirm?: string;
}

export function checkAccount(v: AccountFields): FieldErrors {
  const errors: FieldErrors = {};
  const nameLength = charCount(v.username);
  if (nameLength === 0) errors.username = t.validation.required(t.fieldLabels.Username);
  else if (nameLength < 3 || nameLength > 64) errors.username = t.validation.usernameLength;

  if (v.displayName === '') {
    errors.displayName = t.validation.required(t.fieldLabels.DisplayName);
  }

  const pw = passwordProblem(v.password, t.fieldLabels.Password);
  if (pw) errors.password = pw;
  else if (charCount(v.password) < 8) errors.password = t.validation.passwordShort;
  else if (v.passwordConfirm !== undefined && v.passwordConfirm !== v.password) {
    errors.passwordConfirm = t.validation.mismatch;
  }
  return errors;
}

export interface PasswordChangeFields {
  currentPassword: string;
  newPassword: string;
  newPasswordConfirm: string;
}

// The minimum length of a new password is left to the node, which counts it in bytes.
export function checkPasswordChange(v: PasswordChangeFields): FieldErrors {
  const errors: FieldErrors = {};
  if (v.currentPassword === '') {
    errors.currentPassword = t.validation.required(t.fieldLabels.CurrentPassword);
  }
  const pw = passwordProblem(v.newPassword, t.fieldLabels.NewPassword);
  if (pw) errors.newPassword = pw;
  else if (v.newPasswordConfirm !== v.newPassword) errors.newPasswordConfirm = t.validation.mismatch;
  return errors;
}

export function checkSignIn(v: { username: string; password: string }): FieldErrors {
  const errors: FieldErrors = {};
  if (v.username === '') errors.username = t.validation.required(t.fieldLabels.Username);
  if (v.password === '') errors.password = t.validation.required(t.fieldLabels.Password);
  return errors;
}
