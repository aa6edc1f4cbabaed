import { Link, useNavigate, useParams } from 'react-router';
import { ApiError } from '../../api/client';
import { describeError } from '../../api/errors';
import { ErrorNote } from '../../components/ErrorNote';
import { Page } from '../../components/Page';
import { t } from '../../i18n';
import { ResourceForm } from './ResourceForm';
import { useResourceWithTemplate } from './useResourceWithTemplate';

export function ResourceEditPage() {
  const { id = '' } = useParams();
  const navigate = useNavigate();
  const { resource, template } = useResourceWithTemplate(id);
  const detail = `/resources/${encodeURIComponent(id)}`;

  if (resource.isError || template.isError) {
    const err = resource.error ?? template.error;
    const missing = resource.error instanceof ApiError && resource.error.status === 404;
    return (
      <Page title={missing ? t.resources.notFound : t.errors.unexpected}>
        {!missing && <ErrorNote problem={describeError(err)} />}
        <Link to="/resources">{t.resources.listTitle}</Link>
      </Page>
    );
  }
  if (!resource.data || !template.data) {
    return (
      <Page title={t.common.loading}>
        <p className="muted">{t.common.loading}</p>
      </Page>
    );
  }
  return (
    <Page title={t.resources.editTitle(resource.data.title)}>
      {/* Filled once: a refresh of the resource while it is edited must not undo the typing. */}
      <ResourceForm
        key={resource.data.id}
        template={template.data}
        resource={resource.data}
        onSaved={(_, warning) => navigate(detail, { state: { flash: t.resources.saved, warning } })}
        onCancel={() => navigate(detail)}
      />
    </Page>
  );
}
