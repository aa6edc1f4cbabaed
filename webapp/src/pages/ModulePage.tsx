import { useQuery } from '@tanstack/react-query';
import { Link, useParams } from 'react-router';
import { moduleQueries } from '../api/modules';
import { templateQueries } from '../api/templates';
import { templatesOf } from '../catalog/modules';
import { ErrorNote } from '../components/ErrorNote';
import { TemplateCard } from '../components/TemplateCard';
import { Page } from '../components/Page';
import { QueryStatus } from '../components/QueryStatus';
import { t } from '../i18n';

// One module's page: what it is for, and its templates with their lists and new-resource forms.
export function ModulePage() {
  const { id = '' } = useParams();
  const state = useQuery(moduleQueries.state());
  const templates = useQuery(templateQueries.list());
  const module = state.data?.catalog.find((m) => m.id === id);
  if (!state.isSuccess || !templates.isSuccess) {
    return (
      <Page key={id} title={t.shell.modules}>
        <QueryStatus query={state.isSuccess ? templates : state} />
      </Page>
    );
  }
  if (!module) {
    return (
      <Page key={id} title={t.shell.modules}>
        <ErrorNote problem={{ text: t.modules.notFound }} />
      </Page>
    );
  }
  const own = templatesOf(state.data, module.id, templates.data);
  return (
    <Page key={id} title={module.name}>
      {module.description && <p className="lead">{module.description}</p>}
      {!state.data.installed.includes(module.id) && (
        <p className="note note-warn">
          {t.modules.notInstalled} <Link to="/settings/modules">{t.modules.manage}</Link>
        </p>
      )}
      <section aria-labelledby="module-templates">
        <h2 id="module-templates">{t.modules.pageTemplates}</h2>
        {own.length === 0 && <p className="muted">{t.modules.noTemplates}</p>}
        <ul className="template-grid counts">
          {own.map((tpl) => (
            <TemplateCard key={tpl.id} template={tpl} />
          ))}
        </ul>
      </section>
    </Page>
  );
}
