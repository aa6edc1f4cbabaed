// Turns the node's error answers into what a form shows: Chinese texts placed at the field they
// are about where that is recognisable, anything else as one message for the whole form.
import { t } from '../i18n';
import { ApiError } from './client';

// A message for the user. `original` keeps the node's own text when `text` is a translation.
export interface Problem {
  text: string;
  original?: string;
}

export type FieldErrors = Record<string, string>;

export interface FormErrors {
  fields: FieldErrors;
  general?: Problem;
}

// One violated binding rule: the request member (as the node names it), the rule, and the
// node's line about it.
export interface Violation {
  member: string;
  rule: string;
  line: string;
}

const BINDER_LINE = /^Key: '[^']*' Error:Field validation for '([^']+)' failed on the '([^']+)' tag$/;

// The node joins one line per violated rule; lines of any other shape are kept as they are.
export function parseBinderMessage(message: string): { violations: Violation[]; other: string[] } {
  const violations: Violation[] = [];
  const other: string[] = [];
  for (const raw of message.split('\n')) {
    const line = raw.trim();
    if (line === '') continue;
    const m = BINDER_LINE.exec(line);
    if (m?.[1] && m[2]) violations.push({ member: m[1], rule: m[2], line });
    else other.push(line);
  }
  return { violations, other };
}

// Form fields are named after the request members in lower camel case, as in the JSON bodies.
export function fieldName(member: string): string {
  return member.charAt(0).toLowerCase() + member.slice(1);
}

function violationText(v: Violation): string | undefined {
  const label = (t.fieldLabels as Record<string, string | undefined>)[v.member];
  if (!label) return undefined;
  if (v.rule === 'required') return t.validation.required(label);
  if (v.member === 'Username' && (v.rule === 'min' || v.rule === 'max')) {
    return t.validation.usernameLength;
  }
  if (v.member === 'Password' && v.rule === 'min') return t.validation.passwordShort;
  if (v.member === 'Role' && v.rule === 'oneof') return t.validation.role;
  return undefined;
}

// The node's message, in Chinese where the interface knows it.
export function describeError(err: unknown): Problem {
  if (!(err instanceof ApiError)) return { text: t.errors.unexpected };
  const translated = t.nodeMessages[err.message];
  return translated ? { text: translated, original: err.message } : { text: err.message };
}

// Places an answer of one status (and, when given, one exact message) at a field or, without a
// field, above the form; `text` replaces the node's message, which stays shown beside it unless
// `plain` is set.
export interface ErrorRule {
  status: number;
  message?: string;
  field?: string;
  text?: string;
  plain?: boolean;
}

export function formErrors(err: unknown, rules: readonly ErrorRule[] = []): FormErrors {
  if (!(err instanceof ApiError)) return { fields: {}, general: describeError(err) };

  for (const rule of rules) {
    if (rule.status !== err.status) continue;
    if (rule.message !== undefined && rule.message !== err.message) continue;
    const described = describeError(err);
    const problem: Problem =
      rule.text === undefined
        ? described
        : rule.plain || rule.text === err.message
          ? { text: rule.text }
          : { text: rule.text, original: err.message };
    return rule.field ? { fields: { [rule.field]: problem.text } } : { fields: {}, general: problem };
  }

  if (err.status === 400) {
    const { violations, other } = parseBinderMessage(err.message);
    if (violations.length > 0) {
      const fields: FieldErrors = {};
      for (const v of violations) {
        const text = violationText(v);
        const name = fieldName(v.member);
        if (text === undefined) other.push(v.line);
        else fields[name] ??= text;
      }
      return other.length > 0 ? { fields, general: { text: other.join('\n') } } : { fields };
    }
  }
  return { fields: {}, general: describeError(err) };
}

// The whole seconds a throttled sign-in (429) must wait: the Retry-After header, else the number
// in the node's message ("尝试次数太多，请 %d 秒后再试"), else one second.
export function retryDelay(err: ApiError): number {
  if (err.retryAfter !== undefined && err.retryAfter > 0) return err.retryAfter;
  const n = Number(/(\d+)\s*秒/.exec(err.message)?.[1]);
  return n > 0 ? n : 1;
}
