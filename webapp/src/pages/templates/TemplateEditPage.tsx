import { useQuery } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import type { FormEvent } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import { ApiError } from '../../api/client';
import { describeError, type FieldErrors } from '../../api/errors';
import { FIELD_TYPES, templateQueries, useSaveTemplate, type Template } from '../../api/templates';
import { templateFieldKey, templateFormErrors } from '../../catalog/nodeErrors';
import {
  checkDraft,
  draftFromTemplate,
  emptyField,
  moveItem,
  requestFromDraft,
  type FieldDraft,
  type TemplateDraft,
} from '../../catalog/templateDraft';
import { ErrorNote } from '../../components/ErrorNote';
import { Checkbox, SelectField, TextAreaField, TextField } from '../../components/Field';
import { Page } from '../../components/Page';
import { useFormErrors } from '../../forms/useFormErrors';
import { t } from '../../i18n';

function FieldEditor({
  field,
  index,
  count,
  errors,
  templates,
  onChange,
  onMove,
  onRemove,
}: {
  field: FieldDraft;
  index: number;
  count: number;
  errors: FieldErrors;
  templates: Template[];
  onChange(patch: Partial<FieldDraft>, part?: 'key' | 'label'): void;
  onMove(to: number): void;
  onRemove(): void;
}) {
  const n = index + 1;
  const types: readonly string[] = FIELD_TYPES;
  return (
    <fieldset className="field-editor" data-uid={field.uid}>
      <legend>{t.templates.fieldN(n)}</legend>
      <div className="field-editor-grid">
        <TextField
          label={t.templates.fieldKey}
          required
          autoComplete="off"
          autoCapitalize="none"
          spellCheck={false}
          value={field.key}
          error={errors[templateFieldKey(field.uid, 'key')]}
          onChange={(e) => onChange({ key: e.target.value }, 'key')}
        />
        <TextField
          label={t.templates.fieldLabel}
          required
          autoComplete="off"
          value={field.label}
          error={errors[templateFieldKey(field.uid, 'label')]}
          onChange={(e) => onChange({ label: e.target.value }, 'label')}
        />
        <SelectField
          label={t.templates.fieldType}
          value={field.fieldType}
          onChange={(e) => onChange({ fieldType: e.target.value })}
        >
          {!types.includes(field.fieldType) && <option value={field.fieldType}>{field.fieldType}</option>}
          {FIELD_TYPES.map((ft) => (
            <option key={ft} value={ft}>
              {t.fieldTypes[ft] ?? ft}
            </option>
          ))}
        </SelectField>
        <div className="field checkbox-field">
          <Checkbox checked={field.required} onChange={(e) => onChange({ required: e.target.checked })}>
            {t.templates.fieldRequired}
          </Checkbox>
        </div>
      </div>
      {field.fieldType === 'select' && (
        <TextAreaField
          label={t.templates.fieldOptions}
          hint={t.templates.fieldOptionsHint}
          rows={3}
          value={field.options}
          onChange={(e) => onChange({ options: e.target.value })}
        />
      )}
      {field.fieldType === 'reference' && (
        <SelectField
          label={t.templates.fieldReference}
          value={field.referenceTemplateId}
          onChange={(e) => onChange({ referenceTemplateId: e.target.value })}
        >
          <option value="">{t.templates.anyTemplate}</option>
          {templates.map((tpl) => (
            <option key={tpl.id} value={tpl.id}>
              {tpl.icon} {tpl.name}
            </option>
          ))}
        </SelectField>
      )}
      <div className="row-actions">
        <button
          type="button"
          className="small-button"
          aria-label={t.templates.moveFieldUp(n)}
          disabled={index === 0}
          onClick={() => onMove(index - 1)}
        >
          {t.common.moveUp}
        </button>
        <button
          type="button"
          className="small-button"
          aria-label={t.templates.moveFieldDown(n)}
          disabled={index === count - 1}
          onClick={() => onMove(index + 1)}
        >
          {t.common.moveDown}
        </button>
        <button
          type="button"
          className="small-button danger"
          aria-label={t.templates.removeField(n)}
          onClick={onRemove}
        >
          {t.common.delete}
        </button>
      </div>
    </fieldset>
  );
}

function TemplateForm({ template, templates }: { template?: Template; templates: Template[] }) {
  const navigate = useNavigate();
  const [draft, setDraft] = useState<TemplateDraft>(() => draftFromTemplate(template));
  const { errors, setErrors, clear, formRef } = useFormErrors();
  const list = useRef<HTMLFieldSetElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);

  const save = useSaveTemplate(template, {
    onSuccess: (saved) => {
      navigate('/admin/templates', {
        state: { flash: template ? t.templates.saved : t.templates.created(saved.name) },
      });
    },
    onError: (err) => setErrors(templateFormErrors(err, draft.fields)),
  });

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (save.isPending) return;
    const found = checkDraft(draft);
    if (Object.keys(found).length > 0) setErrors({ fields: found });
    else save.mutate(requestFromDraft(draft));
  };

  const focusField = (uid: string | undefined) =>
    requestAnimationFrame(() => {
      const el = uid ? list.current?.querySelector<HTMLElement>(`[data-uid="${uid}"] input`) : addButton.current;
      el?.focus();
    });

  const setField = (uid: string, patch: Partial<FieldDraft>, part?: 'key' | 'label') => {
    setDraft((d) => ({ ...d, fields: d.fields.map((f) => (f.uid === uid ? { ...f, ...patch } : f)) }));
    if (part) clear(templateFieldKey(uid, part));
  };

  return (
    <form ref={formRef} onSubmit={submit} noValidate className="template-form">
      <ErrorNote problem={errors.general} />
      <div className="form-grid">
        <TextField
          label={t.templates.name}
          required
          autoComplete="off"
          value={draft.name}
          error={errors.fields.name}
          onChange={(e) => {
            setDraft({ ...draft, name: e.target.value });
            clear('name');
          }}
        />
        <TextField
          label={t.templates.icon}
          hint={t.templates.iconHint}
          autoComplete="off"
          value={draft.icon}
          onChange={(e) => setDraft({ ...draft, icon: e.target.value })}
        />
      </div>
      <TextAreaField
        label={t.templates.description}
        rows={2}
        value={draft.description}
        onChange={(e) => setDraft({ ...draft, description: e.target.value })}
      />
      <div className="field">
        <Checkbox checked={draft.enabled} onChange={(e) => setDraft({ ...draft, enabled: e.target.checked })}>
          {t.templates.enabled}
        </Checkbox>
        <Checkbox
          checked={draft.allowsAttachments}
          onChange={(e) => setDraft({ ...draft, allowsAttachments: e.target.checked })}
        >
          {t.templates.allowsAttachments}
        </Checkbox>
      </div>

      <h2 id="template-fields">{t.templates.fields}</h2>
      <p className="hint">{t.templates.fieldsHint}</p>
      {errors.fields.fields && <p className="field-error">{errors.fields.fields}</p>}
      <fieldset ref={list} className="field-editors" aria-labelledby="template-fields">
        {draft.fields.map((f, i) => (
          <FieldEditor
            key={f.uid}
            field={f}
            index={i}
            count={draft.fields.length}
            errors={errors.fields}
            templates={templates}
            onChange={(patch, part) => setField(f.uid, patch, part)}
            onMove={(to) => {
              setDraft((d) => ({ ...d, fields: moveItem(d.fields, i, to) }));
              // Focus follows the field to its new place.
              requestAnimationFrame(() =>
                list.current
                  ?.querySelector<HTMLElement>(
                    `[data-uid="${f.uid}"] button[aria-label="${
                      to < i ? t.templates.moveFieldUp(to + 1) : t.templates.moveFieldDown(to + 1)
                    }"]`,
                  )
                  ?.focus(),
              );
            }}
            onRemove={() => {
              const next = draft.fields.filter((x) => x.uid !== f.uid);
              setDraft({ ...draft, fields: next });
              focusField(next[Math.min(i, next.length - 1)]?.uid);
            }}
          />
        ))}
      </fieldset>
      <p>
        <button
          type="button"
          ref={addButton}
          data-invalid={errors.fields.fields ? true : undefined}
          onClick={() => {
            const f = emptyField();
            setDraft({ ...draft, fields: [...draft.fields, f] });
            clear('fields');
            focusField(f.uid);
          }}
        >
          {t.templates.addField}
        </button>
      </p>
      <div className="form-actions">
        <button type="submit" className="primary" disabled={save.isPending}>
          {save.isPending ? t.common.saving : template ? t.templates.save : t.templates.createSubmit}
        </button>
        <Link to="/admin/templates" className="button-link">
          {t.common.cancel}
        </Link>
      </div>
    </form>
  );
}

export function TemplateEditPage() {
  const { id } = useParams();
  const templates = useQuery(templateQueries.list());
  const template = useQuery({ ...templateQueries.detail(id ?? ''), enabled: id !== undefined });

  if (id === undefined) {
    return (
      <Page title={t.templates.newTitle}>
        <TemplateForm templates={templates.data ?? []} />
      </Page>
    );
  }
  if (template.isError) {
    const missing = template.error instanceof ApiError && template.error.status === 404;
    return (
      <Page title={missing ? t.templates.notFound : t.errors.unexpected}>
        {!missing && <ErrorNote problem={describeError(template.error)} />}
        <Link to="/admin/templates">{t.templates.listTitle}</Link>
      </Page>
    );
  }
  if (!template.data) {
    return (
      <Page title={t.common.loading}>
        <p className="muted">{t.common.loading}</p>
      </Page>
    );
  }
  return (
    <Page title={t.templates.editTitle(template.data.name)}>
      {/* Filled once: a refresh while editing must not undo the changes. */}
      <TemplateForm key={template.data.id} template={template.data} templates={templates.data ?? []} />
    </Page>
  );
}
