// What the resource form holds besides its files, the problems it finds before anything is
// sent, and the body it sends.
import { useState } from 'react';
import type { FieldErrors } from '../../api/errors';
import type { Resource, ResourceInput, Visibility } from '../../api/resources';
import type { TemplateField } from '../../api/templates';
import { typeDataField } from '../../catalog/nodeErrors';
import {
  checkTypeData,
  formFromTypeData,
  setFieldValue,
  typeDataFromForm,
  type FieldValue,
} from '../../catalog/typeData';
import { t } from '../../i18n';

export function useResourceDraft(fields: TemplateField[], resource: Resource | undefined, initialTags?: string[]) {
  const [title, setTitle] = useState(resource?.title ?? '');
  const [description, setDescription] = useState(resource?.description ?? '');
  const [visibility, setVisibility] = useState<Visibility>(resource?.visibility ?? 'private');
  const [tags, setTags] = useState<string[]>(resource?.tags ?? initialTags ?? []);
  const [data, setData] = useState(() => formFromTypeData(fields, resource?.typeData));

  const check = (): FieldErrors => {
    const found: FieldErrors = {};
    if (title.trim() === '') found.title = t.validation.required(t.resources.title);
    for (const [key, text] of Object.entries(checkTypeData(fields, data))) {
      found[typeDataField(key)] = text;
    }
    return found;
  };

  const body = (): ResourceInput => ({
    title,
    description,
    visibility,
    tags,
    typeData: typeDataFromForm(fields, data),
    // Left out, the icon would be cleared.
    ...(resource?.iconResourceId ? { iconResourceId: resource.iconResourceId } : {}),
  });

  return {
    title,
    setTitle,
    description,
    setDescription,
    visibility,
    setVisibility,
    tags,
    setTags,
    data,
    setValue: (key: string, value: FieldValue) => setData((d) => setFieldValue(d, key, value)),
    check,
    body,
  };
}
