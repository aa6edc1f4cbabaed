// The form of a new or an existing resource: title, description, the template's fields, tags
// and who may see it.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import type { FormEvent } from 'react';
import type { FieldErrors } from '../../api/errors';
import { deleteAttachment, uploadAttachment, type UploadProgress } from '../../api/attachments';
import { describeError } from '../../api/errors';
import {
  createResource,
  resourcesKey,
  updateResource,
  type Resource,
  type ResourceInput,
  type Visibility,
} from '../../api/resources';
import { listTags, tagsKey } from '../../api/tags';
import type { Template } from '../../api/templates';
import { resourceFormErrors, typeDataField } from '../../catalog/nodeErrors';
import {
  editorFor,
  checkTypeData,
  formFromTypeData,
  hasStoredSecret,
  setFieldValue,
  typeDataFromForm,
  type FieldValue,
} from '../../catalog/typeData';
import { ErrorNote } from '../../components/ErrorNote';
import { SelectField, TextAreaField, TextField } from '../../components/Field';
import { TagPicker } from '../../components/TagPicker';
import { useFormErrors } from '../../forms/useFormErrors';
import { t } from '../../i18n';
import { useAttachments } from '../../components/Attachments';
import { FieldControl } from './FieldControl';
import { FileFieldControl, type FileChange } from './FileFieldControl';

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

export function sortedFields(template: Template) {
  return [...template.fields].sort((a, b) => a.sortOrder - b.sortOrder);
}

export function ResourceForm({ template, resource, initialTags, onSaved, onCancel }: Props) {
  const client = useQueryClient();
  const fields = sortedFields(template);
  const [title, setTitle] = useState(resource?.title ?? '');
  const [description, setDescription] = useState(resource?.description ?? '');
  const [visibility, setVisibility] = useState<Visibility>(resource?.visibility ?? 'private');
  const [tags, setTags] = useState<string[]>(resource?.tags ?? initialTags ?? []);
  const [data, setData] = useState(() => formFromTypeData(fields, resource?.typeData));
  const { errors, setErrors, clear: clearError, formRef } = useFormErrors();
  const knownTags = useQuery({ queryKey: tagsKey, queryFn: ({ signal }) => listTags({ signal }) });

  const hasFileFields = fields.some((f) => editorFor(f.fieldType) === 'attachment');
  const files = useAttachments(resource?.id ?? '', hasFileFields && resource !== undefined);
  const [fileChanges, setFileChanges] = useState<Record<string, FileChange | undefined>>({});
  const [progress, setProgress] = useState<Record<string, UploadProgress | undefined>>({});

  // The files of file fields go after the resource is saved (a new one has no id before). An
  // image field also names its file in the type data, written once the file has its id.
  const saveFiles = async (saved: Resource, body: ResourceInput) => {
    const problems: string[] = [];
    const imageIds: Record<string, string | undefined> = {};
    for (const f of fields) {
      const change = fileChanges[f.key];
      if (!change) continue;
      try {
        if (change.kind === 'replace') {
          const a = await uploadAttachment(saved.id, change.file, {
            fieldKey: f.key,
            onProgress: (p) => setProgress((all) => ({ ...all, [f.key]: p })),
          });
          if (f.fieldType === 'image') imageIds[f.key] = a.id;
        } else {
          const old = files.data?.find((a) => a.fieldKey === f.key);
          if (old) await deleteAttachment(saved.id, old.id);
          if (f.fieldType === 'image') imageIds[f.key] = undefined;
        }
      } catch (err) {
        problems.push(`${f.label}：${describeError(err).text}`);
      }
    }
    if (Object.keys(imageIds).length === 0) return { saved, problems };
    const typeData: Record<string, unknown> = { ...body.typeData, ...imageIds };
    for (const [k, v] of Object.entries(imageIds)) if (v === undefined) delete typeData[k];
    try {
      return { saved: await updateResource(saved.id, { ...body, typeData }), problems };
    } catch (err) {
      return { saved, problems: [...problems, describeError(err).text] };
    }
  };

  const save = useMutation({
    mutationFn: async () => {
      const body: ResourceInput = {
        title,
        description,
        visibility,
        tags,
        typeData: typeDataFromForm(fields, data),
        // Left out, the icon would be cleared.
        ...(resource?.iconResourceId ? { iconResourceId: resource.iconResourceId } : {}),
      };
      const saved = resource
        ? await updateResource(resource.id, body)
        : await createResource({ ...body, templateId: template.id });
      return saveFiles(saved, body);
    },
    onSuccess: ({ saved, problems }) => {
      client.setQueryData([...resourcesKey, saved.id], saved);
      // Lists kept from before would show it as it was until they are fetched anew.
      void client.resetQueries({ queryKey: [...resourcesKey, 'list'] });
      void client.invalidateQueries({ queryKey: resourcesKey });
      void client.invalidateQueries({ queryKey: tagsKey });
      onSaved(saved, problems.length > 0 ? t.files.savedButUpload(problems.join('；')) : undefined);
    },
    onError: (err) => setErrors(resourceFormErrors(err, fields)),
    onSettled: () => setProgress({}),
  });

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (save.isPending) return;
    const found: FieldErrors = {};
    if (title.trim() === '') found.title = t.validation.required(t.resources.title);
    for (const [key, text] of Object.entries(checkTypeData(fields, data))) {
      found[typeDataField(key)] = text;
    }
    if (Object.keys(found).length > 0) setErrors({ fields: found });
    else save.mutate();
  };

  const setValue = (key: string, value: FieldValue) => {
    setData((d) => setFieldValue(d, key, value));
    clearError(typeDataField(key));
  };

  return (
    <form ref={formRef} onSubmit={submit} noValidate className="resource-form">
      <ErrorNote problem={errors.general} />
      <TextField
        label={t.resources.title}
        required
        value={title}
        error={errors.fields.title}
        onChange={(e) => {
          setTitle(e.target.value);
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
          value={data.values[f.key]}
          original={data.original[f.key]}
          storedSecret={hasStoredSecret(data, f.key)}
          error={errors.fields[typeDataField(f.key)]}
          selfId={resource?.id}
          onChange={(v) => setValue(f.key, v)}
        />
        ),
      )}
      <TextAreaField
        label={t.resources.description}
        rows={3}
        value={description}
        onChange={(e) => setDescription(e.target.value)}
      />
      <TagPicker
        label={t.resources.tags}
        hint={t.resources.tagPickerHint}
        value={tags}
        suggestions={knownTags.data?.tags.map((tag) => tag.name) ?? []}
        onChange={setTags}
      />
      <SelectField
        label={t.resources.visibility}
        value={visibility}
        onChange={(e) => setVisibility(e.target.value === 'shared' ? 'shared' : 'private')}
      >
        <option value="private">{t.resources.visibilityPrivate}</option>
        <option value="shared">{t.resources.visibilityShared}</option>
      </SelectField>
      <div className="form-actions">
        <button type="submit" className="primary" disabled={save.isPending}>
          {save.isPending
            ? t.common.saving
            : resource
              ? t.resources.save
              : t.resources.createSubmit}
        </button>
        <button type="button" onClick={onCancel}>
          {t.common.cancel}
        </button>
      </div>
    </form>
  );
}
