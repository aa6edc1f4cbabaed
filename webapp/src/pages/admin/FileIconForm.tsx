// The form that adds a file extension's icon or changes one.
import { useState } from 'react';
import { formErrors } from '../../api/errors';
import { useSaveFileIcon, type FileIcon, type FileIconRequest } from '../../api/fileIcons';
import type { Resource } from '../../api/resources';
import { ErrorNote } from '../../components/ErrorNote';
import { SelectField, TextField } from '../../components/Field';
import { useFormErrors } from '../../forms/useFormErrors';
import { t } from '../../i18n';

// The extension as the node stores it: trimmed, without a leading dot, in lower case.
export function normaliseExtension(ext: string): string {
  const s = ext.trim();
  return (s.startsWith('.') ? s.slice(1) : s).toLowerCase();
}

const EMPTY: FileIconRequest = { extension: '', formatName: '', description: '', iconResourceId: '' };

export function FileIconForm({
  icon,
  resources,
  onDone,
  onCancel,
}: {
  icon?: FileIcon;
  resources: Resource[];
  onDone(text: string): void;
  onCancel(): void;
}) {
  const [draft, setDraft] = useState<FileIconRequest>(icon ? { ...icon } : EMPTY);
  const { errors, setErrors, clear, formRef } = useFormErrors();
  const save = useSaveFileIcon(icon, {
    onSuccess: (saved) => {
      setErrors({ fields: {} });
      if (!icon) setDraft(EMPTY);
      onDone(icon ? t.fileIcons.saved(saved.extension) : t.fileIcons.created(saved.extension));
    },
    onError: (err) =>
      setErrors(
        formErrors(err, [
          { status: 409, field: 'extension', text: t.fileIcons.taken },
          { status: 400, message: 'extension is required', field: 'extension' },
          { status: 400, message: 'format name is required', field: 'formatName' },
          { status: 400, message: 'an icon resource is required', field: 'iconResourceId' },
        ]),
      ),
  });
  const set = (patch: Partial<FileIconRequest>, field: string) => {
    setDraft((d) => ({ ...d, ...patch }));
    clear(field);
  };
  const known = draft.iconResourceId === '' || resources.some((r) => r.id === draft.iconResourceId);
  return (
    <form
      ref={formRef}
      noValidate
      className="form-grid"
      aria-label={icon ? t.fileIcons.editTitle(icon.extension) : t.fileIcons.createTitle}
      onSubmit={(e) => {
        e.preventDefault();
        const found: Record<string, string> = {};
        if (normaliseExtension(draft.extension) === '') found.extension = t.validation.required(t.fileIcons.extension);
        if (draft.formatName.trim() === '') found.formatName = t.validation.required(t.fileIcons.formatName);
        if (draft.iconResourceId === '') found.iconResourceId = t.fileIcons.pickIcon;
        if (Object.keys(found).length > 0) setErrors({ fields: found });
        else save.mutate(draft);
      }}
    >
      <ErrorNote problem={errors.general} />
      <TextField
        label={t.fileIcons.extension}
        hint={t.fileIcons.extensionHint}
        required
        value={draft.extension}
        error={errors.fields.extension}
        onChange={(e) => set({ extension: e.target.value }, 'extension')}
      />
      <TextField
        label={t.fileIcons.formatName}
        required
        value={draft.formatName}
        error={errors.fields.formatName}
        onChange={(e) => set({ formatName: e.target.value }, 'formatName')}
      />
      <TextField
        label={t.fileIcons.description}
        value={draft.description}
        onChange={(e) => set({ description: e.target.value }, 'description')}
      />
      <SelectField
        label={t.fileIcons.icon}
        hint={t.fileIcons.iconHint}
        required
        value={draft.iconResourceId}
        error={errors.fields.iconResourceId}
        onChange={(e) => set({ iconResourceId: e.target.value }, 'iconResourceId')}
      >
        <option value="">{t.resources.selectNone}</option>
        {!known && <option value={draft.iconResourceId}>{t.resources.referenceUnknown(draft.iconResourceId)}</option>}
        {resources.map((r) => (
          <option key={r.id} value={r.id}>
            {r.title}
          </option>
        ))}
      </SelectField>
      <div className="form-actions">
        <button type="submit" className="primary" disabled={save.isPending}>
          {icon ? t.common.save : t.fileIcons.create}
        </button>
        {icon && (
          <button type="button" onClick={onCancel}>
            {t.common.cancel}
          </button>
        )}
      </div>
    </form>
  );
}
