import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useLocation } from 'react-router';
import { describeError, type Problem } from '../../api/errors';
import { deleteTemplate, listTemplates, templatesKey, type Template } from '../../api/templates';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { Page } from '../../components/Page';
import { t } from '../../i18n';

export function TemplatesPage() {
  const client = useQueryClient();
  const flash = (useLocation().state as { flash?: string } | null)?.flash;
  const templates = useQuery({
    queryKey: templatesKey,
    queryFn: ({ signal }) => listTemplates({ signal }),
  });
  const [status, setStatus] = useState<string | undefined>(flash);
  const [problem, setProblem] = useState<Problem | undefined>(undefined);
  const [toDelete, setToDelete] = useState<Template | null>(null);
  const remove = useMutation({
    mutationFn: (tpl: Template) => deleteTemplate(tpl.id),
    onSuccess: (_, tpl) => {
      setProblem(undefined);
      setStatus(t.templates.deleted(tpl.name));
      void client.invalidateQueries({ queryKey: templatesKey });
    },
    onError: (err) => {
      setStatus(undefined);
      setProblem(describeError(err));
    },
    onSettled: () => setToDelete(null),
  });

  return (
    <Page title={t.templates.title}>
      <p>
        <Link to="/admin/templates/new" className="button-link primary">
          {t.templates.create}
        </Link>
      </p>
      <StatusNote text={status} />
      <ErrorNote problem={problem} />
      {templates.isPending && <p className="muted">{t.common.loading}</p>}
      {templates.isError && (
        <>
          <ErrorNote problem={describeError(templates.error)} />
          <button type="button" onClick={() => void templates.refetch()}>
            {t.common.retry}
          </button>
        </>
      )}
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
                      disabled={remove.isPending && remove.variables?.id === tpl.id}
                      onClick={() => setToDelete(tpl)}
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
      <ConfirmDialog
        open={toDelete !== null}
        title={t.templates.confirmDeleteTitle}
        message={toDelete ? t.templates.confirmDelete(toDelete.name) : ''}
        confirmLabel={t.common.delete}
        busy={remove.isPending}
        onConfirm={() => toDelete && remove.mutate(toDelete)}
        onCancel={() => {
          if (!remove.isPending) setToDelete(null);
        }}
      />
    </Page>
  );
}
