// Saving a resource from its form: the resource itself, then the files chosen for its file,
// image and video fields (a new resource has no id before), then the ids of the new images,
// which image fields name in the type data.
import { formFromTypeData, sortedFields, typeDataFromForm } from '../catalog/typeData';
import { describeError } from './errors';
import { deleteAttachment, uploadAttachment, type Attachment, type UploadProgress } from './attachments';
import {
  createResource,
  dropLists,
  resourceKeys,
  updateResource,
  type Resource,
  type ResourceInput,
} from './resources';
import type { Template, TemplateField } from './templates';
import { useWrite, type MutationConfig } from './write';

// What the form holds for a file field until it is saved.
export type FileChange = { kind: 'replace'; file: File } | { kind: 'remove' };

export interface ResourceSave {
  body: ResourceInput;
  fileChanges: Record<string, FileChange | undefined>;
  // The files the fields hold now.
  files: Attachment[] | undefined;
  onProgress(fieldKey: string, p: UploadProgress): void;
}

// `problems` tells what went wrong with the files once the resource itself was saved.
export interface Saved {
  saved: Resource;
  problems: string[];
}

async function saveFieldFiles(saved: Resource, fields: readonly TemplateField[], s: ResourceSave): Promise<Saved> {
  const problems: string[] = [];
  const imageIds: Record<string, string | undefined> = {};
  for (const f of fields) {
    const change = s.fileChanges[f.key];
    if (!change) continue;
    try {
      if (change.kind === 'replace') {
        const a = await uploadAttachment(saved.id, change.file, {
          fieldKey: f.key,
          onProgress: (p) => s.onProgress(f.key, p),
        });
        if (f.fieldType === 'image') imageIds[f.key] = a.id;
      } else {
        const old = s.files?.find((a) => a.fieldKey === f.key);
        if (old) await deleteAttachment(saved.id, old.id);
        if (f.fieldType === 'image') imageIds[f.key] = undefined;
      }
    } catch (err) {
      problems.push(`${f.label}：${describeError(err).text}`);
    }
  }
  if (Object.keys(imageIds).length === 0) return { saved, problems };
  const typeData: Record<string, unknown> = { ...s.body.typeData, ...imageIds };
  for (const [k, v] of Object.entries(imageIds)) if (v === undefined) delete typeData[k];
  try {
    return { saved: await updateResource(saved.id, { ...s.body, typeData }), problems };
  } catch (err) {
    return { saved, problems: [...problems, describeError(err).text] };
  }
}

// Saves `resource`, or a new resource of `template` when there is none.
export function useSaveResource(
  template: Template,
  resource: Resource | undefined,
  config?: MutationConfig<Saved, ResourceSave>,
) {
  return useWrite(
    {
      kind: 'resources',
      send: async (s: ResourceSave) => {
        const saved = resource
          ? await updateResource(resource.id, s.body)
          : await createResource({ ...s.body, templateId: template.id });
        return saveFieldFiles(saved, sortedFields(template), s);
      },
      apply: (client, { saved }) => {
        client.setQueryData(resourceKeys.detail(saved.id), saved);
        dropLists(client);
      },
    },
    config,
  );
}

// Makes `file` the value of the image field `key` of a saved resource: the file goes up bound to
// the field (replacing its file), then the resource is written back with the new id in its type
// data and every other value as stored (secrets and passwords left out, which keeps them).
export async function saveImageField(
  resource: Resource,
  fields: readonly TemplateField[],
  key: string,
  file: File,
): Promise<Resource> {
  const uploaded = await uploadAttachment(resource.id, file, { fieldKey: key });
  const typeData = typeDataFromForm(fields, formFromTypeData(fields, resource.typeData));
  typeData[key] = uploaded.id;
  return updateResource(resource.id, {
    title: resource.title,
    description: resource.description,
    visibility: resource.visibility,
    tags: resource.tags,
    typeData,
    ...(resource.iconResourceId ? { iconResourceId: resource.iconResourceId } : {}),
  });
}

export function useSaveImageField(resource: Resource, fields: readonly TemplateField[]) {
  return useWrite({
    kind: 'resources',
    send: ({ key, file }: { key: string; file: File }) => saveImageField(resource, fields, key, file),
    apply: (client, saved) => {
      client.setQueryData(resourceKeys.detail(saved.id), saved);
      dropLists(client);
    },
  });
}
