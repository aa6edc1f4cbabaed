import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import { ApiError } from '../../api/client';
import { describeError } from '../../api/errors';
import { attachmentQueries } from '../../api/attachments';
import { useSetFavorite } from '../../api/personalLists';
import { useDeleteResource } from '../../api/resources';
import { editorFor, sortedFields } from '../../catalog/typeData';
import { Attachments } from '../../components/Attachments';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { Page } from '../../components/Page';
import { t } from '../../i18n';
import { useHandedNotes } from '../../lib/useHandedNotes';
import { useUser } from '../../session/SessionProvider';
import { EarlierVersions } from './EarlierVersions';
import { ResourceFacts } from './ResourceFacts';
import { useResourceWithTemplate } from './useResourceWithTemplate';
import { ResourceModel } from '../../viewer/ResourceModel';
import { Gallery } from '../../gallery/Gallery';
import { galleryImages } from '../../gallery/images';

export function ResourceDetailPage() {
  const { id = '' } = useParams();
  const navigate = useNavigate();
  const handed = useHandedNotes();
  const flash = handed.flash;
  const user = useUser();
  // Once it is being deleted, a refresh (by this page or by the change it causes) would only
  // find it gone.
  const [deleting, setDeleting] = useState(false);
  const { resource, template } = useResourceWithTemplate(id, !deleting);
  const [confirming, setConfirming] = useState(false);
  const tpl0 = template.data;
  const withFiles =
    tpl0 !== undefined && (tpl0.allowsAttachments || tpl0.fields.some((f) => editorFor(f.fieldType) === 'attachment'));
  const files = useQuery({ ...attachmentQueries.of(id), enabled: withFiles && !deleting });
  const star = useSetFavorite();
  const remove = useDeleteResource(id, {
    onMutate: () => setDeleting(true),
    onSuccess: () => {
      const title = resource.data?.title ?? '';
      navigate('/resources', { state: { flash: t.resources.deleted(title) } });
    },
    onError: () => setDeleting(false),
    onSettled: () => setConfirming(false),
  });

  if (resource.isPending) {
    return (
      <Page title={t.common.loading}>
        <p className="muted">{t.common.loading}</p>
      </Page>
    );
  }
  if (resource.isError) {
    const missing = resource.error instanceof ApiError && resource.error.status === 404;
    return (
      <Page title={missing ? t.resources.notFound : t.errors.unexpected}>
        {!missing && <ErrorNote problem={describeError(resource.error)} />}
        <Link to="/resources">{t.resources.listTitle}</Link>
      </Page>
    );
  }

  const r = resource.data;
  const tpl = template.data;
  const fields = tpl ? sortedFields(tpl) : [];
  const canWrite = r.ownerId === user.id || user.role === 'admin';
  return (
    <Page title={r.title}>
      <StatusNote text={flash} />
      {handed.warning && <p className="note note-warn">{handed.warning}</p>}
      <p className="resource-meta muted">
        {tpl && (
          <span>
            <span aria-hidden="true">{tpl.icon} </span>
            {tpl.name}
          </span>
        )}
        <span>{r.visibility === 'shared' ? t.resources.visibilityShared : t.resources.visibilityPrivate}</span>
      </p>
      {r.isStub && <p className="note note-warn">{t.resources.stub}</p>}
      <div className="toolbar">
        <Link to={`/resources/${encodeURIComponent(r.id)}/edit`} className="button-link">
          {t.common.edit}
        </Link>
        <button
          type="button"
          aria-pressed={r.favorite === true}
          disabled={star.isPending}
          onClick={() => star.mutate({ id, on: !r.favorite })}
        >
          <span aria-hidden="true">{r.favorite ? '★ ' : '☆ '}</span>
          {t.resources.favoriteAdd}
        </button>
        <button type="button" className="danger" onClick={() => setConfirming(true)}>
          {t.resources.deleteToTrash}
        </button>
      </div>
      {remove.isError && <ErrorNote problem={describeError(remove.error)} />}
      {star.isError && <ErrorNote problem={describeError(star.error)} />}
      {template.isError && <ErrorNote problem={{ text: t.resources.unknownTemplate }} />}

      {!deleting && files.data && <ResourceModel resource={r} fields={fields} files={files.data} canWrite={canWrite} />}
      <ResourceFacts resource={r} fields={fields} files={files.data} />
      {!deleting && files.data && <Gallery images={galleryImages(files.data, fields)} />}

      {/* Not asked for again while it goes: the node would answer 404. */}
      {!deleting && tpl?.allowsAttachments && <Attachments resourceId={r.id} canUpload={canWrite} />}
      {!deleting && <EarlierVersions resourceId={r.id} canRestore={canWrite} />}

      <ConfirmDialog
        open={confirming}
        title={t.resources.confirmDeleteTitle}
        message={t.resources.confirmDelete(r.title)}
        confirmLabel={t.resources.deleteToTrash}
        busy={remove.isPending}
        onConfirm={() => remove.mutate()}
        onCancel={() => {
          if (!remove.isPending) setConfirming(false);
        }}
      />
    </Page>
  );
}
