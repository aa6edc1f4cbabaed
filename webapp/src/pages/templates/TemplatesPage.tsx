import { useQuery } from '@tanstack/react-query';
import { Link } from 'react-router';
import { templateQueries, useDeleteTemplate, type Template } from '../../api/templates';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { Page } from '../../components/Page';
import { ItemTable } from '../../components/ItemTable';
import { useConfirmedRemoval } from '../../components/useConfirmedRemoval';
import { t } from '../../i18n';
import { useHandedNotes } from '../../lib/useHandedNotes';

export function TemplatesPage() {
  const flash = useHandedNotes().flash;
  const templates = useQuery(templateQueries.list());
  const removal = useConfirmedRemoval<Template>({
    removal: useDeleteTemplate(),
    removed: (tpl) => t.templates.deleted(tpl.name),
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
      <ItemTable
        query={templates}
        items={templates.data}
        empty={t.templates.empty}
        caption={t.templates.listTitle}
        rowKey={(tpl) => tpl.id}
        columns={[
          {
            label: t.templates.name,
            cell: (tpl) => (
              <span>
                <span aria-hidden="true">{tpl.icon} </span>
                {tpl.name}
              </span>
            ),
          },
          { label: t.templates.description, cell: (tpl) => tpl.description },
          { label: t.templates.fieldCount, cell: (tpl) => tpl.fields.length },
          { label: t.templates.enabledShort, cell: (tpl) => (tpl.enabled ? t.common.yes : t.common.no) },
        ]}
        actions={(tpl) => (
          <>
            <Link
              to={`/admin/templates/${encodeURIComponent(tpl.id)}`}
              className="button-link"
              aria-label={t.templates.editNamed(tpl.name)}
            >
              {t.common.edit}
            </Link>
            {removal.removeButton(tpl, t.templates.deleteNamed(tpl.name))}
          </>
        )}
      />
      {removal.dialog}
    </Page>
  );
}
