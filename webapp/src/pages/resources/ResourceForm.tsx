// The form of a new or an existing resource: title, description, the template's fields, tags
// and who may see it.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import type { FormEvent } from 'react';
import type { FieldErrors } from '../../api/errors';
import {
  createResource,
  resourcesKey,
  updateResource,
  type Resource,
  type Visibility,
} from '../../api/resources';
import { listTags, tagsKey } from '../../api/tags';
import type { Template } from '../../api/templates';
import { resourceFormErrors, typeDataField } from '../../catalog/nodeErrors';
import {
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
import { FieldControl } from './FieldControl';

interface Props {
  template: Template;
  // Absent for a new resource.
  resource?: Resource;
  onSaved(saved: Resource): void;
  onCancel(): void;
}

export function sortedFields(template: Template) {
  return [...template.fields].sort((a, b) => a.sortOrder - b.sortOrder);
}

export function ResourceForm({ template, resource, onSaved, onCancel }: Props) {
  const client = useQueryClient();
  const fields = sortedFields(template);
  const [title, setTitle] = useState(resource?.title ?? '');
  const [description, setDescription] = useState(resource?.description ?? '');
  const [visibility, setVisibility] = useState<Visibility>(resource?.visibility ?? 'private');
  const [tags, setTags] = useState<string[]>(resource?.tags ?? []);
  const [data, setData] = useState(() => formFromTypeData(fields, resource?.typeData));
  const { errors, setErrors, clear: clearError, formRef } = useFormErrors();
  const knownTags = useQuery({ queryKey: tagsKey, queryFn: ({ signal }) => listTags({ signal }) });

  const save = useMutation({
    mutationFn: () => {
      const body = {
        title,
        description,
        visibility,
        tags,
        typeData: typeDataFromForm(fields, data),
        // Left out, the icon would be cleared.
        ...(resource?.iconResourceId ? { iconResourceId: resource.iconResourceId } : {}),
      };
      return resource
        ? updateResource(resource.id, body)
        : createResource({ ...body, templateId: template.id });
    },
    onSuccess: (saved) => {
      client.setQueryData([...resourcesKey, saved.id], saved);
      // Lists kept from before would show it as it was until they are fetched anew.
      void client.resetQueries({ queryKey: [...resourcesKey, 'list'] });
      void client.invalidateQueries({ queryKey: resourcesKey });
      void client.invalidateQueries({ queryKey: tagsKey });
      onSaved(saved);
    },
    onError: (err) => setErrors(resourceFormErrors(err, fields)),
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
      {fields.map((f) => (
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
      ))}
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
