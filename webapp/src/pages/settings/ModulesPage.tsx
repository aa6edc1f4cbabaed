import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import type { FormEvent } from 'react';
import { describeError, formErrors, type Problem } from '../../api/errors';
import {
  exportPath,
  moduleQueries,
  useRemoveModule,
  useSaveInstalled,
  useUploadModule,
  type Module,
  type ModuleState,
} from '../../api/modules';
import { withModule } from '../../catalog/modules';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { Checkbox, TextField } from '../../components/Field';
import { Page } from '../../components/Page';
import { QueryStatus } from '../../components/QueryStatus';
import { useFormErrors } from '../../forms/useFormErrors';
import { t } from '../../i18n';

interface Outcome {
  status?: string;
  problem?: Problem;
}

function ModuleCard({
  module: m,
  installed,
  busy,
  onToggle,
  onRemove,
}: {
  module: Module;
  installed: boolean;
  busy: boolean;
  onToggle(on: boolean): void;
  onRemove(): void;
}) {
  const facts = [
    m.source === 'uploaded' ? t.modules.uploaded : t.modules.builtin,
    m.version && t.modules.version(m.version),
    m.author && t.modules.author(m.author),
    m.core ? undefined : t.modules.templateCount(m.templateIds.length),
  ].filter(Boolean);
  return (
    <li className="module-card" data-module={m.id}>
      <span className="template-icon" aria-hidden="true">
        {m.icon}
      </span>
      <div className="module-body">
        <h3 className="template-name">{m.name}</h3>
        {m.description && <p className="template-desc muted">{m.description}</p>}
        <p className="muted small">{facts.join(' · ')}</p>
        <div className="module-actions">
          {m.core ? (
            <span className="muted small">{t.modules.core}</span>
          ) : (
            <Checkbox
              checked={installed}
              disabled={busy}
              aria-label={t.modules.show(m.name)}
              onChange={(e) => onToggle(e.target.checked)}
            >
              {t.modules.showShort}
            </Checkbox>
          )}
          {m.source === 'uploaded' && (
            <a
              className="button-link small-button"
              href={exportPath(m.id)}
              download
              aria-label={t.modules.exportNamed(m.name)}
            >
              {t.modules.export}
            </a>
          )}
          {m.canManage && (
            <button
              type="button"
              className="small-button danger"
              aria-label={t.modules.removeNamed(m.name)}
              onClick={onRemove}
            >
              {t.common.delete}
            </button>
          )}
        </div>
      </div>
    </li>
  );
}

function UploadForm({ onDone }: { onDone(text: string): void }) {
  const [file, setFile] = useState<File | null>(null);
  const { errors, setErrors, clear, formRef } = useFormErrors();
  const upload = useUploadModule({
    onSuccess: (done) => {
      setErrors({ fields: {} });
      setFile(null);
      formRef.current?.reset();
      onDone(t.modules.uploadedNew(done.module.name));
    },
    // The node's reasons (which template, which field) belong beside the file they are about.
    onError: (err) =>
      setErrors(
        formErrors(err, [
          { status: 400, field: 'file' },
          { status: 403, field: 'file' },
        ]),
      ),
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (upload.isPending) return;
    if (!file) {
      setErrors({ fields: { file: t.modules.chooseFile } });
      return;
    }
    upload.mutate(file);
  };
  return (
    <form ref={formRef} onSubmit={submit} noValidate className="form-narrow">
      <ErrorNote problem={errors.general} />
      <TextField
        label={t.modules.file}
        hint={t.modules.uploadHint}
        type="file"
        accept=".json,application/json"
        error={errors.fields.file}
        onChange={(e) => {
          setFile(e.target.files?.[0] ?? null);
          clear('file');
        }}
      />
      <div className="form-actions">
        <button type="submit" className="primary" disabled={upload.isPending}>
          {upload.isPending ? t.modules.uploading : t.modules.upload}
        </button>
      </div>
    </form>
  );
}

function Catalog({ state, report }: { state: ModuleState; report(o: Outcome): void }) {
  const [toRemove, setToRemove] = useState<Module | null>(null);
  const save = useSaveInstalled({ onError: (err) => report({ problem: describeError(err) }) });
  const remove = useRemoveModule({
    onSuccess: (done, m) => report({ status: t.modules.removed(m.name, done.keptTemplates) }),
    onError: (err) => report({ problem: describeError(err) }),
    onSettled: () => setToRemove(null),
  });
  const installed = new Set(state.installed);
  const toggle = (m: Module, on: boolean) =>
    save.mutate(withModule(state, m.id, on), {
      onSuccess: () => report({ status: on ? t.modules.shown(m.name) : t.modules.hidden(m.name) }),
    });
  return (
    <>
      {!state.chosen && <p className="muted">{t.modules.notChosen}</p>}
      <ul className="module-grid">
        {state.catalog.map((m) => (
          <ModuleCard
            key={m.id}
            module={m}
            installed={installed.has(m.id)}
            busy={save.isPending}
            onToggle={(on) => toggle(m, on)}
            onRemove={() => setToRemove(m)}
          />
        ))}
      </ul>
      <ConfirmDialog
        open={toRemove !== null}
        title={t.modules.confirmRemoveTitle}
        message={toRemove ? t.modules.confirmRemove(toRemove.name) : ''}
        confirmLabel={t.common.delete}
        busy={remove.isPending}
        onConfirm={() => toRemove && remove.mutate(toRemove)}
        onCancel={() => {
          if (!remove.isPending) setToRemove(null);
        }}
      />
    </>
  );
}

export function ModulesPage() {
  const state = useQuery(moduleQueries.state());
  const [outcome, setOutcome] = useState<Outcome>({});
  return (
    <Page title={t.modules.title}>
      <p className="muted">{t.modules.intro}</p>
      <StatusNote text={outcome.status} />
      <ErrorNote problem={outcome.problem} />
      <section aria-labelledby="modules-catalog">
        <h2 id="modules-catalog">{t.modules.catalogTitle}</h2>
        <QueryStatus query={state} />
        {state.isSuccess && <Catalog state={state.data} report={setOutcome} />}
      </section>
      <section aria-labelledby="modules-upload">
        <h2 id="modules-upload">{t.modules.uploadTitle}</h2>
        <UploadForm onDone={(status) => setOutcome({ status })} />
      </section>
    </Page>
  );
}
