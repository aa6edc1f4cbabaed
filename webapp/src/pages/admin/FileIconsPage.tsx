// Which resource serves as the icon of each file extension.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link } from 'react-router';
import { attachmentQueries, hasImageVariants } from '../../api/attachments';
import { fileIconQueries, useDeleteFileIcon, type FileIcon } from '../../api/fileIcons';
import { resourceQueries } from '../../api/resources';
import { Thumbnail } from '../../components/Attachments';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { Page } from '../../components/Page';
import { ItemTable } from '../../components/ItemTable';
import { useConfirmedRemoval } from '../../components/useConfirmedRemoval';
import { t } from '../../i18n';
import { FileIconForm } from './FileIconForm';

export { normaliseExtension } from './FileIconForm';

const CHOICES = { limit: 200 };

// The first image among a resource's files, shown small.
function IconPicture({ resourceId }: { resourceId: string }) {
  const files = useQuery(attachmentQueries.of(resourceId));
  const image = files.data?.find((a) => hasImageVariants(a.originalName));
  return image ? <Thumbnail file={image} width={32} /> : null;
}

export function FileIconsPage() {
  const icons = useQuery(fileIconQueries.list());
  const resources = useQuery(resourceQueries.list(CHOICES));
  const titles = new Map((resources.data ?? []).map((r) => [r.id, r.title]));
  const [editing, setEditing] = useState<FileIcon | null>(null);
  const removal = useConfirmedRemoval<FileIcon>({
    removal: useDeleteFileIcon(),
    removed: (i) => t.fileIcons.deleted(i.extension),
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
        <FileIconForm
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
