// The node's refusals of resource, template and tag writes, placed at the form field they are
// about. Form fields of a resource's template values are named `typeData.<key>`.
import { ApiError } from '../api/client';
import { formErrors, type FormErrors } from '../api/errors';
import type { TemplateField } from '../api/templates';
import { t } from '../i18n';

export const typeDataField = (key: string) => `typeData.${key}`;

const SIMPLE_ESCAPES: Record<string, string> = {
  a: '\x07',
  b: '\b',
  f: '\f',
  n: '\n',
  r: '\r',
  t: '\t',
  v: '\v',
  '\\': '\\',
  '"': '"',
  "'": "'",
};

// The text inside a double-quoted string as the node quotes it (Go's %q): backslash escapes,
// \x with two hex digits for a byte, \u and \U for code points. Answers undefined for text of
// another shape.
export function unquote(quoted: string): string | undefined {
  if (quoted.length < 2 || !quoted.startsWith('"') || !quoted.endsWith('"')) return undefined;
  const body = quoted.slice(1, -1);
  let out = '';
  const bytes: number[] = [];
  const flushBytes = () => {
    if (bytes.length > 0) out += new TextDecoder().decode(new Uint8Array(bytes.splice(0)));
  };
  for (let i = 0; i < body.length; i++) {
    const c = body.charAt(i);
    if (c === '"') return undefined;
    if (c !== '\\') {
      flushBytes();
      out += c;
      continue;
    }
    const e = body[++i];
    if (e === undefined) return undefined;
    if (e === 'x') {
      const hex = body.slice(i + 1, i + 3);
      if (!/^[0-9a-fA-F]{2}$/.test(hex)) return undefined;
      bytes.push(parseInt(hex, 16));
      i += 2;
      continue;
    }
    flushBytes();
    if (e === 'u' || e === 'U') {
      const n = e === 'u' ? 4 : 8;
      const hex = body.slice(i + 1, i + 1 + n);
      if (!new RegExp(`^[0-9a-fA-F]{${n}}$`).test(hex)) return undefined;
      out += String.fromCodePoint(parseInt(hex, 16));
      i += n;
      continue;
    }
    const simple = SIMPLE_ESCAPES[e];
    if (simple === undefined) return undefined;
    out += simple;
  }
  flushBytes();
  return out;
}

const FIELD_MESSAGE = /^invalid input: field ("(?:[^"\\]|\\.)*")(.*)$/s;

export function resourceFormErrors(err: unknown, fields: readonly TemplateField[]): FormErrors {
  if (err instanceof ApiError && err.status === 400) {
    const m = FIELD_MESSAGE.exec(err.message);
    const label = m?.[1] ? unquote(m[1]) : undefined;
    // The node stops at the first failing field in template order, so the first field with
    // that label is the one.
    const field = label === undefined ? undefined : fields.find((f) => f.label === label);
    if (m && field) {
      const rest = m[2] ?? '';
      let text: string;
      if (rest === ' is required') text = t.validation.required(field.label);
      else if (rest === ' references a resource that does not exist') text = t.resources.referenceMissing;
      else if (rest === ' must reference a resource of the correct type') {
        text = t.resources.referenceWrongType;
      } else text = err.message;
      return { fields: { [typeDataField(field.key)]: text } };
    }
  }
  return formErrors(err);
}

export interface TemplateFieldRef {
  uid: string;
  key: string;
  label: string;
}

export const templateFieldKey = (uid: string, part: 'key' | 'label' | 'fieldType') => `fields.${uid}.${part}`;

// Where a template write went wrong: the name, one field of the list, or the whole form.
export function templateFormErrors(err: unknown, fields: readonly TemplateFieldRef[]): FormErrors {
  if (err instanceof ApiError && err.status === 400) {
    const dup = /^duplicate field key: (.*)$/s.exec(err.message);
    if (dup) {
      const key = dup[1] ?? '';
      const second = fields.filter((f) => f.key.trim() === key)[1];
      if (second) {
        return { fields: { [templateFieldKey(second.uid, 'key')]: t.templates.duplicateKey(key) } };
      }
      return { fields: {}, general: { text: t.templates.duplicateKey(key), original: err.message } };
    }
    const badType = /^invalid field type: (.*)$/s.exec(err.message);
    if (badType) {
      return {
        fields: {},
        general: { text: t.templates.invalidType(badType[1] ?? ''), original: err.message },
      };
    }
    if (err.message === 'each field needs a key and a label') {
      const bad = fields.find((f) => f.key.trim() === '' || f.label.trim() === '');
      if (bad) {
        const part = bad.key.trim() === '' ? 'key' : 'label';
        return { fields: { [templateFieldKey(bad.uid, part)]: t.templates.needsKeyAndLabel } };
      }
    }
  }
  return formErrors(err, [
    { status: 400, message: 'template name is required', field: 'name' },
    { status: 409, message: 'template name already taken', field: 'name' },
  ]);
}

export function tagFormErrors(err: unknown): FormErrors {
  return formErrors(err, [
    { status: 400, message: 'tag name is required', field: 'name' },
    { status: 409, message: 'tag name already taken', field: 'name' },
    { status: 409, message: 'that would make a tag its own ancestor', field: 'parents' },
    { status: 400, message: 'parent tag not found', field: 'parents' },
  ]);
}
