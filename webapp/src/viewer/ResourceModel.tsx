// The 3D view on a resource's page: its first model file, with its first image field as the
// preview shown until the model is drawn and as the place a snapshot of the view is saved to.
import { hasImageVariants, type Attachment } from '../api/attachments';
import type { Resource } from '../api/resources';
import { useSaveImageField } from '../api/saveResource';
import type { TemplateField } from '../api/templates';
import { t } from '../i18n';
import { modelFiles } from './formats';
import { ModelViewer, type SnapshotTarget } from './ModelViewer';

export function ResourceModel({
  resource,
  fields,
  files,
  canWrite,
}: {
  resource: Resource;
  fields: TemplateField[];
  files: Attachment[];
  canWrite: boolean;
}) {
  const save = useSaveImageField(resource, fields);
  const model = modelFiles(files, fields)[0];
  if (!model) return null;
  const imageField = fields.find((f) => f.fieldType === 'image');
  const preview = imageField
    ? files.find((a) => a.fieldKey === imageField.key && hasImageVariants(a.originalName))
    : undefined;
  const snapshot: SnapshotTarget | undefined =
    canWrite && imageField
      ? {
          label: imageField.label,
          save: async (png) => {
            const file = new File([png], t.viewer.snapshotName(resource.title), { type: 'image/png' });
            await save.mutateAsync({ key: imageField.key, file });
          },
        }
      : undefined;
  return <ModelViewer key={model.id} file={model} preview={preview} snapshot={snapshot} />;
}
