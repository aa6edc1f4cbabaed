import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Link, useLocation } from 'react-router';
import { deleteTemplate, listTemplates, templatesKey, type Template } from '../../api/templates';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { Page } from '../../components/Page';
import { QueryStatus } from '../../components/QueryStatus';
import { useConfirmedRemoval } from '../../components/useConfirmedRemoval';
import { t } from '../../i18n';

export function TemplatesPage() {
  const client = useQueryClient();
  const flash = (useLocation().state as { flash?: string } | null)?.flash;
  const templates = useQuery({
    queryKey: templatesKey,
    queryFn: ({ signal }) => listTemplates({ signal }),
  });
  const removal = useConfirmedRemoval<Template>({
    remove: (tpl) => deleteTemplate(tpl.id),
    removed: (tpl) => t.templates.deleted(tpl.name),
    onRemoved: () => void client.invalidateQueries({ queryKey: templatesKey }),
    title: t.templates.confirmDeleteTitle,
    message: (tpl) => t.templates.confirmDelete(tpl.name),
    initialStatus: flash,
  });

  return (
    <Page title={t.templates.title}>
      <p>
        <Link to="/admin/templates/new" className="button-link primary">
          {t.templates.create}
        </Link>
      </p>
      <StatusNote text={removal.status} />
      <ErrorNote problem={removal.problem} />
      <QueryStatus query={templates} />
      {templates.isSuccess && templates.data.length === 0 && (
        <p className="muted">{t.templates.empty}</p>
      )}
      {templates.isSuccess && templates.data.length > 0 && (
        <table className="table">
          <caption className="visually-hidden">{t.templates.listTitle}</caption>
          <thead>
            <tr>
              <th scope="col">{t.templates.name}</th>
              <th scope="col">{t.templates.description}</th>
              <th scope="col">{t.templates.fieldCount}</th>
              <th scope="col">{t.templates.enabledShort}</th>
              <th scope="col">{t.templates.actions}</th>
            </tr>
          </thead>
          <tbody>
            {templates.data.map((tpl) => (
              <tr key={tpl.id}>
                <th scope="row" data-label={t.templates.name}>
                  <span>
                    <span aria-hidden="true">{tpl.icon} </span>
                    {tpl.name}
                  </span>
                </th>
                <td data-label={t.templates.description}>{tpl.description}</td>
                <td data-label={t.templates.fieldCount}>{tpl.fields.length}</td>
                <td data-label={t.templates.enabledShort}>
                  {tpl.enabled ? t.common.yes : t.common.no}
                </td>
                <td data-label={t.templates.actions} className="actions-cell">
                  <div className="row-actions">
                    <Link
                      to={`/admin/templates/${encodeURIComponent(tpl.id)}`}
                      className="button-link"
                      aria-label={t.templates.editNamed(tpl.name)}
                    >
                      {t.common.edit}
                    </Link>
                    <button
                      type="button"
                      className="danger"
                      aria-label={t.templates.deleteNamed(tpl.name)}
                      disabled={removal.removing(tpl)}
                      onClick={() => removal.ask(tpl)}
                    >
                      {t.common.delete}
                    </button>
                  </div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {removal.dialog}
    </Page>
  );
}
