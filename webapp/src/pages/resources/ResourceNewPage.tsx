import { useQuery } from '@tanstack/react-query';
import { Link, useNavigate, useParams, useSearchParams } from 'react-router';
import { describeError } from '../../api/errors';
import { useTemplateShown } from '../../api/modules';
import { templateQueries, type Template } from '../../api/templates';
import { ErrorNote } from '../../components/ErrorNote';
import { Page } from '../../components/Page';
import { t } from '../../i18n';
import { ResourceForm } from './ResourceForm';

function TemplateChoices({ templates }: { templates: Template[] }) {
  const link = (tpl: Template) => (
    <li key={tpl.id}>
      <Link to={`/resources/new/${encodeURIComponent(tpl.id)}`} className="template-choice">
        <span className="template-icon" aria-hidden="true">
          {tpl.icon}
        </span>
        <span>
          <span className="template-name">{tpl.name}</span>
          {tpl.description && <span className="template-desc muted">{tpl.description}</span>}
        </span>
      </Link>
    </li>
  );
  const enabled = templates.filter((tpl) => tpl.enabled);
  const disabled = templates.filter((tpl) => !tpl.enabled);
  return (
    <>
      <p className="muted">{t.resources.pickTemplateIntro}</p>
      <ul className="template-grid">{enabled.map(link)}</ul>
      {disabled.length > 0 && (
        <details className="more">
          <summary>{t.resources.disabledTemplates}</summary>
          <ul className="template-grid">{disabled.map(link)}</ul>
        </details>
      )}
    </>
  );
}

export function ResourceNewPage() {
  const { templateId } = useParams();
  const navigate = useNavigate();
  // Tags a sidebar link's view hands over.
  const [params] = useSearchParams();
  const initialTags = params.getAll('tag').filter((tag) => tag.trim() !== '');
  const templates = useQuery(templateQueries.list());
  // The choices are the templates of the modules the person shows; a link to another still works.
  const shown = useTemplateShown();
  const template = templateId ? templates.data?.find((tpl) => tpl.id === templateId) : undefined;
  const title = template ? t.resources.newOfTitle(template.name) : t.resources.newTitle;

  return (
    <Page key={templateId ?? ''} title={title}>
      {templates.isPending && <p className="muted">{t.common.loading}</p>}
      {templates.isError && <ErrorNote problem={describeError(templates.error)} />}
      {templates.isSuccess && !templateId && (
        <TemplateChoices templates={templates.data.filter((tpl) => shown(tpl.id))} />
      )}
      {templates.isSuccess && templateId && !template && (
        <>
          <ErrorNote problem={{ text: t.templates.notFound }} />
          <Link to="/resources/new">{t.resources.pickTemplate}</Link>
        </>
      )}
      {template && (
        <>
          <p>
            <Link to="/resources/new">{t.resources.pickTemplate}</Link>
          </p>
          <ResourceForm
            template={template}
            initialTags={initialTags}
            onSaved={(r, warning) =>
              navigate(`/resources/${encodeURIComponent(r.id)}`, {
                state: { flash: t.resources.created, warning },
              })
            }
            onCancel={() => navigate('/resources')}
          />
        </>
      )}
    </Page>
  );
}
