// The values of a resource's template fields as a form holds them, and the type data sent to
// the node. A field the person did not change is sent back exactly as the node gave it, so that
// values this app cannot edit (or edits differently, like a number kept in a text field) survive
// a save untouched.
import type { FieldErrors } from '../api/errors';
import type { Template, TemplateField } from '../api/templates';
import { t } from '../i18n';

// A template's fields in the order its form and page show them.
export function sortedFields(template: Pick<Template, 'fields'>): TemplateField[] {
  return [...template.fields].sort((a, b) => a.sortOrder - b.sortOrder);
}

// What the node shows in place of a stored secret.
export const SECRET_MASK = '••••••••';

export type Editor =
  | 'text'
  | 'textarea'
  | 'markdown'
  | 'code'
  | 'url'
  | 'number'
  | 'select'
  | 'stringlist'
  | 'secret'
  | 'reference'
  | 'password'
  | 'attachment'
  | 'unknown';

export function editorFor(fieldType: string): Editor {
  switch (fieldType) {
    case 'text':
    case 'textarea':
    case 'markdown':
    case 'code':
    case 'url':
    case 'number':
    case 'select':
    case 'stringlist':
    case 'secret':
    case 'reference':
    case 'password':
      return fieldType;
    case 'image':
    case 'file':
    case 'video':
      return 'attachment';
    default:
      return 'unknown';
  }
}

export type FieldValue = string | string[];

export interface TypeDataForm {
  // By field key: a string for every editor but `stringlist`, which holds its items. For a
  // secret, the new text ('' keeps what is stored).
  // For a password, the new value as typed, to be sealed in the browser ('' keeps what is stored).
  values: Record<string, FieldValue>;
  // The stored values as the node answered them (secrets masked).
  original: Record<string, unknown>;
  touched: Record<string, boolean>;
}

function displayText(v: unknown): string {
  if (v === undefined || v === null) return '';
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return JSON.stringify(v);
}

export function formFromTypeData(
  fields: readonly TemplateField[],
  typeData: Record<string, unknown> | null | undefined,
): TypeDataForm {
  const original: Record<string, unknown> = { ...(typeData ?? {}) };
  const values: Record<string, FieldValue> = {};
  for (const f of fields) {
    const v = original[f.key];
    const editor = editorFor(f.fieldType);
    if (editor === 'stringlist') {
      values[f.key] = Array.isArray(v) ? v.map(displayText) : [];
    } else if (editor === 'secret' || editor === 'password') {
      values[f.key] = '';
    } else {
      values[f.key] = displayText(v);
    }
  }
  return { values, original, touched: {} };
}

export function setFieldValue(form: TypeDataForm, key: string, value: FieldValue): TypeDataForm {
  return {
    ...form,
    values: { ...form.values, [key]: value },
    touched: { ...form.touched, [key]: true },
  };
}

// Whether the node holds a value for this secret (it answers the mask for one).
export function hasStoredSecret(form: TypeDataForm, key: string): boolean {
  const v = form.original[key];
  return typeof v === 'string' && v !== '';
}

const NUMBER = /^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/;

// A number field's text as a JSON number; undefined for no value, NaN for text that is not one.
export function parseNumber(text: string): number | undefined {
  const s = text.trim();
  if (s === '') return undefined;
  if (!NUMBER.test(s)) return Number.NaN;
  const n = Number(s);
  return Number.isFinite(n) ? n : Number.NaN;
}

// The value to send for one field, or undefined to leave it out.
function fieldJson(f: TemplateField, form: TypeDataForm): unknown {
  const editor = editorFor(f.fieldType);
  const value = form.values[f.key];
  switch (editor) {
    // Left out, the node keeps a stored password. Files and videos are attachments, not type
    // data; an image's identifier is sent back as it is.
    case 'password':
      return undefined;
    case 'attachment':
      return f.fieldType === 'image' ? form.original[f.key] : undefined;
    case 'secret':
      // Left out, the node keeps the stored secret; the mask would do the same.
      return typeof value === 'string' && value !== '' ? value : undefined;
    default:
      break;
  }
  if (!form.touched[f.key] || editor === 'unknown') {
    return form.original[f.key];
  }
  if (editor === 'stringlist') {
    const items = Array.isArray(value) ? value : [];
    return items.map((s) => s.trim()).filter((s) => s !== '');
  }
  const text = typeof value === 'string' ? value : '';
  if (editor === 'number') {
    const n = parseNumber(text);
    return n === undefined || Number.isNaN(n) ? undefined : n;
  }
  return text === '' ? undefined : text;
}

export function typeDataFromForm(fields: readonly TemplateField[], form: TypeDataForm): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const f of fields) {
    const v = fieldJson(f, form);
    if (v !== undefined) out[f.key] = v;
  }
  return out;
}

// The new values typed into password fields, by field key: what has to be sealed before saving.
export function passwordsToSeal(fields: readonly TemplateField[], form: TypeDataForm): Record<string, string> {
  const out: Record<string, string> = {};
  for (const f of fields) {
    const value = form.values[f.key];
    if (editorFor(f.fieldType) === 'password' && typeof value === 'string' && value !== '') out[f.key] = value;
  }
  return out;
}

// The node's notion of an empty value: nothing, null, or a string of white space only.
export function isEmptyValue(v: unknown): boolean {
  return v === undefined || v === null || (typeof v === 'string' && v.trim() === '');
}

// The form's own checks, by field key: the required rule as the node applies it, and number
// fields that hold something else. A password field is satisfied by a stored value or a new
// one; attachments are never required.
export function checkTypeData(fields: readonly TemplateField[], form: TypeDataForm): FieldErrors {
  const errors: FieldErrors = {};
  const data = typeDataFromForm(fields, form);
  for (const f of fields) {
    const editor = editorFor(f.fieldType);
    if (editor === 'number' && form.touched[f.key]) {
      const value = form.values[f.key];
      if (typeof value === 'string' && Number.isNaN(parseNumber(value))) {
        errors[f.key] = t.resources.notANumber;
        continue;
      }
    }
    if (!f.required) continue;
    if (editor === 'attachment' || editor === 'unknown') continue;
    const empty =
      editor === 'password'
        ? form.values[f.key] === '' && isEmptyValue(form.original[f.key])
        : editor === 'secret'
          ? data[f.key] === undefined && !hasStoredSecret(form, f.key)
          : editor === 'stringlist'
            ? !Array.isArray(data[f.key]) || (data[f.key] as unknown[]).length === 0
            : isEmptyValue(data[f.key]);
    if (empty) errors[f.key] = t.validation.required(f.label);
  }
  return errors;
}
