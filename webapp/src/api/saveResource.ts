// Saving a resource from its form: the resource itself, then the files chosen for its file,
// image and video fields (a new resource has no id before), then the ids of the new images,
// which image fields name in the type data.
import { formFromTypeData, sortedFields, typeDataFromForm } from '../catalog/typeData';
import type { Envelope } from '../keyring/envelope';
import { randomUuid } from '../keyring/bytes';
import { setPassword } from './passwords';
import { describeError } from './errors';
import { deleteAttachment, uploadAttachment, type Attachment, type UploadProgress } from './attachments';
import {
  createResource,
  dropLists,
  resourceKeys,
  updateResource,
  type NewResource,
  type Resource,
  type ResourceInput,
} from './resources';
import type { Template, TemplateField } from './templates';
import { useWrite, type MutationConfig } from './write';

// What the form holds for a file field until it is saved.
export type FileChange = { kind: 'replace'; file: File } | { kind: 'remove' };

export interface ResourceSave {
  body: ResourceInput;
  // New values of password fields by field key, and what seals one for a resource id. Sealing
  // happens before anything is sent, so a locked keyring stops the save whole.
  passwords?: Record<string, string>;
  seal?(fieldKey: string, value: string, resourceId: string): Envelope;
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

function sealAll(s: ResourceSave, resourceId: string): [string, Envelope][] {
  const entries = Object.entries(s.passwords ?? {});
  if (entries.length === 0) return [];
  const seal = s.seal;
  if (!seal) throw new Error('passwords to save but nothing to seal them');
  return entries.map(([key, value]) => [key, seal(key, value, resourceId)]);
}

// A new password of an existing resource goes through the password route, which keeps the value
// it replaces in the field's history; the resource itself is saved first.
async function savePasswords(
  saved: Resource,
  sealed: [string, Envelope][],
  fields: readonly TemplateField[],
): Promise<Saved> {
  const problems: string[] = [];
  for (const [key, envelope] of sealed) {
    try {
      saved = await setPassword(saved.id, key, envelope);
    } catch (err) {
      const label = fields.find((f) => f.key === key)?.label ?? key;
      problems.push(`${label}：${describeError(err).text}`);
    }
  }
  return { saved, problems };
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
        const fields = sortedFields(template);
        if (resource) {
          const sealed = sealAll(s, resource.id);
          const updated = await savePasswords(await updateResource(resource.id, s.body), sealed, fields);
          const withFiles = await saveFieldFiles(updated.saved, fields, s);
          return { saved: withFiles.saved, problems: [...updated.problems, ...withFiles.problems] };
        }
        // A new resource's envelopes are sealed for the id it is created with.
        const id = randomUuid();
        const sealed = sealAll(s, id);
        const body: NewResource = { ...s.body, templateId: template.id };
        if (sealed.length > 0) {
          body.id = id;
          body.typeData = { ...s.body.typeData, ...Object.fromEntries(sealed) };
        }
        return saveFieldFiles(await createResource(body), fields, s);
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
