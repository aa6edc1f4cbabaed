// The form of a new or an existing resource: title, description, the template's fields, tags
// and who may see it.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import type { FormEvent } from 'react';
import { attachmentQueries, type UploadProgress } from '../../api/attachments';
import type { Resource } from '../../api/resources';
import { useSaveResource, type FileChange } from '../../api/saveResource';
import { tagQueries } from '../../api/tags';
import { vaultsQuery } from '../../api/vaults';
import type { Template } from '../../api/templates';
import { resourceFormErrors, typeDataField } from '../../catalog/nodeErrors';
import { editorFor, hasStoredSecret, passwordsToSeal, sortedFields } from '../../catalog/typeData';
import { ErrorNote } from '../../components/ErrorNote';
import { SelectField, TextAreaField, TextField } from '../../components/Field';
import { TagPicker } from '../../components/TagPicker';
import { useFormErrors } from '../../forms/useFormErrors';
import { t } from '../../i18n';
import { isEnvelope } from '../../keyring/envelope';
import { KeyringError } from '../../keyring/errors';
import { keyringProblem, useKeyring } from '../../keyring/KeyringProvider';
import { FieldControl } from './FieldControl';
import { FileFieldControl } from './FileFieldControl';
import { useResourceDraft } from './useResourceDraft';

interface Props {
  template: Template;
  // Absent for a new resource.
  resource?: Resource;
  // A new resource's tags to begin with.
  initialTags?: string[];
  // `warning` tells what went wrong with its files after the resource itself was saved.
  onSaved(saved: Resource, warning?: string): void;
  onCancel(): void;
}

export function ResourceForm({ template, resource, initialTags, onSaved, onCancel }: Props) {
  const fields = sortedFields(template);
  const draft = useResourceDraft(fields, resource, initialTags);
  const { errors, setErrors, clear: clearError, formRef } = useFormErrors();
  const knownTags = useQuery(tagQueries.list());

  const hasFileFields = fields.some((f) => editorFor(f.fieldType) === 'attachment');
  const files = useQuery({
    ...attachmentQueries.of(resource?.id ?? ''),
    enabled: hasFileFields && resource !== undefined,
  });
  // The files of file fields go once the form is saved.
  const [fileChanges, setFileChanges] = useState<Record<string, FileChange | undefined>>({});
  const [progress, setProgress] = useState<Record<string, UploadProgress | undefined>>({});

  const save = useSaveResource(template, resource, {
    onSuccess: ({ saved, problems }) =>
      onSaved(saved, problems.length > 0 ? t.files.savedButUpload(problems.join('；')) : undefined),
    onError: (err) =>
      setErrors(
        err instanceof KeyringError ? { fields: {}, general: keyringProblem(err) } : resourceFormErrors(err, fields),
      ),
    onSettled: () => setProgress({}),
  });

  // New passwords are sealed under the vault of the value they replace, else the default one.
  const { keyring } = useKeyring();
  const passwordFields = fields.filter((f) => editorFor(f.fieldType) === 'password');
  const vaults = useQuery({ ...vaultsQuery, enabled: passwordFields.length > 0 });
  const defaultVault = vaults.data?.find((v) => v.isDefault && !v.deletedAt)?.id;
  const seal = (fieldKey: string, value: string, resourceId: string) => {
    const stored = draft.data.original[fieldKey];
    const vaultId = isEnvelope(stored) ? stored.vaultId : defaultVault;
    if (vaultId === undefined) throw new KeyringError(t.passwords.noVaultForField);
    return keyring.sealPassword(vaultId, value, { resourceId, fieldKey });
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (save.isPending) return;
    const found = draft.check();
    if (Object.keys(found).length > 0) setErrors({ fields: found });
    else
      save.mutate({
        body: draft.body(),
        passwords: passwordsToSeal(fields, draft.data),
        seal,
        fileChanges,
        files: files.data,
        onProgress: (key, p) => setProgress((all) => ({ ...all, [key]: p })),
      });
  };

  return (
    <form ref={formRef} onSubmit={submit} noValidate className="resource-form">
      <ErrorNote problem={errors.general} />
      <TextField
        label={t.resources.title}
        required
        value={draft.title}
        error={errors.fields.title}
        onChange={(e) => {
          draft.setTitle(e.target.value);
          clearError('title');
        }}
      />
      {fields.map((f) =>
        editorFor(f.fieldType) === 'attachment' ? (
          <FileFieldControl
            key={f.key}
            field={f}
            file={files.data?.find((a) => a.fieldKey === f.key)}
            change={fileChanges[f.key]}
            progress={progress[f.key]}
            onChange={(c) => setFileChanges((all) => ({ ...all, [f.key]: c }))}
          />
        ) : (
          <FieldControl
            key={f.key}
            field={f}
            value={draft.data.values[f.key]}
            original={draft.data.original[f.key]}
            storedSecret={hasStoredSecret(draft.data, f.key)}
            error={errors.fields[typeDataField(f.key)]}
            selfId={resource?.id}
            onChange={(v) => {
              draft.setValue(f.key, v);
              clearError(typeDataField(f.key));
            }}
          />
        ),
      )}
      <TextAreaField
        label={t.resources.description}
        rows={3}
        value={draft.description}
        onChange={(e) => draft.setDescription(e.target.value)}
      />
      <TagPicker
        label={t.resources.tags}
        hint={t.resources.tagPickerHint}
        value={draft.tags}
        suggestions={knownTags.data?.tags.map((tag) => tag.name) ?? []}
        onChange={draft.setTags}
      />
      <SelectField
        label={t.resources.visibility}
        value={draft.visibility}
        onChange={(e) => draft.setVisibility(e.target.value === 'shared' ? 'shared' : 'private')}
      >
        <option value="private">{t.resources.visibilityPrivate}</option>
        <option value="shared">{t.resources.visibilityShared}</option>
      </SelectField>
      <div className="form-actions">
        <button type="submit" className="primary" disabled={save.isPending}>
          {save.isPending ? t.common.saving : resource ? t.resources.save : t.resources.createSubmit}
        </button>
        <button type="button" onClick={onCancel}>
          {t.common.cancel}
        </button>
      </div>
    </form>
  );
}
