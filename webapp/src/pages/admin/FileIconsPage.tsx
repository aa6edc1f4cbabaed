// Which resource serves as the icon of each file extension.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { Link } from 'react-router';
import { formErrors } from '../../api/errors';
import {
  createFileIcon,
  deleteFileIcon,
  fileIconsKey,
  listFileIcons,
  updateFileIcon,
  type FileIcon,
  type FileIconRequest,
} from '../../api/fileIcons';
import { listResources, resourcesKey, type Resource } from '../../api/resources';
import { hasImageVariants } from '../../api/attachments';
import { Thumbnail, useAttachments } from '../../components/Attachments';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { SelectField, TextField } from '../../components/Field';
import { Page } from '../../components/Page';
import { ItemTable } from '../../components/ItemTable';
import { useConfirmedRemoval } from '../../components/useConfirmedRemoval';
import { useFormErrors } from '../../forms/useFormErrors';
import { t } from '../../i18n';

const CHOICES = { limit: 200 };

// The extension as the node stores it: trimmed, without a leading dot, in lower case.
export function normaliseExtension(ext: string): string {
  const s = ext.trim();
  return (s.startsWith('.') ? s.slice(1) : s).toLowerCase();
}

// The first image among a resource's files, shown small.
function IconPicture({ resourceId }: { resourceId: string }) {
  const files = useAttachments(resourceId);
  const image = files.data?.find((a) => hasImageVariants(a.originalName));
  return image ? <Thumbnail file={image} width={32} /> : null;
}

const EMPTY: FileIconRequest = { extension: '', formatName: '', description: '', iconResourceId: '' };

function IconForm({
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
  const client = useQueryClient();
  const [draft, setDraft] = useState<FileIconRequest>(icon ? { ...icon } : EMPTY);
  const { errors, setErrors, clear, formRef } = useFormErrors();
  const save = useMutation({
    mutationFn: (body: FileIconRequest) => (icon ? updateFileIcon(icon.id, body) : createFileIcon(body)),
    onSuccess: (saved) => {
      void client.invalidateQueries({ queryKey: fileIconsKey });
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

export function FileIconsPage() {
  const client = useQueryClient();
  const icons = useQuery({ queryKey: fileIconsKey, queryFn: ({ signal }) => listFileIcons({ signal }) });
  const resources = useQuery({
    queryKey: [...resourcesKey, 'list', CHOICES],
    queryFn: ({ signal }) => listResources(CHOICES, { signal }),
  });
  const titles = new Map((resources.data ?? []).map((r) => [r.id, r.title]));
  const [editing, setEditing] = useState<FileIcon | null>(null);
  const removal = useConfirmedRemoval<FileIcon>({
    remove: (i) => deleteFileIcon(i.id),
    removed: (i) => t.fileIcons.deleted(i.extension),
    onRemoved: () => void client.invalidateQueries({ queryKey: fileIconsKey }),
    title: t.fileIcons.deleteTitle,
    message: (i) => t.fileIcons.deleteConfirm(i.extension),
  });
  return (
    <Page title={t.fileIcons.title}>
      <p className="muted">{t.fileIcons.intro}</p>
      <StatusNote text={removal.status} />
      <ErrorNote problem={removal.problem} />
      <ItemTable
        query={icons}
        items={icons.data}
        empty={t.fileIcons.empty}
        rowKey={(i) => i.id}
        columns={[
          { label: t.fileIcons.extension, cell: (i) => `.${i.extension}` },
          {
            label: t.fileIcons.formatName,
            cell: (i) => (
              <span>
                {i.formatName}
                {i.description && <span className="muted small"> — {i.description}</span>}
              </span>
            ),
          },
          {
            label: t.fileIcons.icon,
            cell: (i) => (
              <span className="icon-cell">
                <IconPicture resourceId={i.iconResourceId} />
                <Link to={`/resources/${encodeURIComponent(i.iconResourceId)}`}>
                  {titles.get(i.iconResourceId) ?? i.iconResourceId}
                </Link>
              </span>
            ),
          },
        ]}
        actions={(i) => (
          <>
            <button type="button" aria-label={t.fileIcons.editNamed(i.extension)} onClick={() => setEditing(i)}>
              {t.common.edit}
            </button>
            {removal.removeButton(i, t.fileIcons.deleteNamed(i.extension))}
          </>
        )}
      />
      <section aria-labelledby="icon-form-title">
        <h2 id="icon-form-title">{editing ? t.fileIcons.editTitle(editing.extension) : t.fileIcons.createTitle}</h2>
        <IconForm
          key={editing?.id ?? 'new'}
          icon={editing ?? undefined}
          resources={resources.data ?? []}
          onDone={(text) => {
            removal.report(text);
            setEditing(null);
          }}
          onCancel={() => setEditing(null)}
        />
      </section>
      {removal.dialog}
    </Page>
  );
}
