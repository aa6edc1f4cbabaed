// A template as its editor holds it, and the request the node takes (always the whole template).
import type { FieldErrors } from '../api/errors';
import type { Template, TemplateProps, TemplateRequest } from '../api/templates';
import { t } from '../i18n';
import { templateFieldKey } from './nodeErrors';

export interface FieldDraft {
  // Identifies the row while it is edited and moved; never sent.
  uid: string;
  key: string;
  label: string;
  fieldType: string;
  // One choice per line.
  options: string;
  required: boolean;
  referenceTemplateId: string;
}

export interface TemplateDraft extends TemplateProps {
  fields: FieldDraft[];
}

let nextUid = 0;
export function newUid(): string {
  nextUid += 1;
  return `f${nextUid}`;
}

export function emptyField(): FieldDraft {
  return {
    uid: newUid(),
    key: '',
    label: '',
    fieldType: 'text',
    options: '',
    required: false,
    referenceTemplateId: '',
  };
}

export function draftFromTemplate(tpl?: Template): TemplateDraft {
  if (!tpl) {
    return {
      name: '',
      description: '',
      icon: '',
      allowsAttachments: false,
      enabled: true,
      fields: [emptyField()],
    };
  }
  return {
    name: tpl.name,
    description: tpl.description,
    icon: tpl.icon,
    iconResourceId: tpl.iconResourceId,
    allowsAttachments: tpl.allowsAttachments,
    enabled: tpl.enabled,
    fields: [...tpl.fields]
      .sort((a, b) => a.sortOrder - b.sortOrder)
      .map((f) => ({
        uid: newUid(),
        key: f.key,
        label: f.label,
        fieldType: f.fieldType,
        options: (f.options ?? []).join('\n'),
        required: f.required,
        referenceTemplateId: f.referenceTemplateId ?? '',
      })),
  };
}

export function parseOptions(text: string): string[] {
  return text
    .split('\n')
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

// Keys, labels and types go as typed: the node keeps them exactly. Options are kept for every
// type (the node stores them whatever the type); a reference template only for references.
export function requestFromDraft(d: TemplateDraft): TemplateRequest {
  return {
    name: d.name,
    description: d.description,
    icon: d.icon,
    ...(d.iconResourceId ? { iconResourceId: d.iconResourceId } : {}),
    allowsAttachments: d.allowsAttachments,
    enabled: d.enabled,
    fields: d.fields.map((f) => ({
      key: f.key,
      label: f.label,
      fieldType: f.fieldType,
      options: parseOptions(f.options),
      required: f.required,
      ...(f.fieldType === 'reference' && f.referenceTemplateId ? { referenceTemplateId: f.referenceTemplateId } : {}),
    })),
  };
}

// The node's checks, in its order, reported at every field they concern at once.
export function checkDraft(d: TemplateDraft): FieldErrors {
  const errors: FieldErrors = {};
  if (d.name.trim() === '') errors.name = t.validation.required(t.templates.name);
  if (d.fields.length === 0) errors.fields = t.templates.needsField;
  const seen = new Set<string>();
  for (const f of d.fields) {
    const key = f.key.trim();
    if (key === '') errors[templateFieldKey(f.uid, 'key')] = t.validation.required(t.templates.fieldKey);
    else if (seen.has(key)) errors[templateFieldKey(f.uid, 'key')] = t.templates.duplicateKey(key);
    seen.add(key);
    if (f.label.trim() === '') {
      errors[templateFieldKey(f.uid, 'label')] = t.validation.required(t.templates.fieldLabel);
    }
  }
  return errors;
}

export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  if (to < 0 || to >= list.length || from === to) return [...list];
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item as T);
  return out;
}
