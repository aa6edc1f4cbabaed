// An administrator's work on the vaults: creating one (with a fresh key in the keyring),
// renaming, deleting one that no password uses any more, and re-keying one.
import { useState } from 'react';
import { ApiError } from '../../api/client';
import { describeError, type FieldErrors, type Problem } from '../../api/errors';
import { rekeyVaultEnvelopes, setPassword, vaultEnvelopes } from '../../api/passwords';
import { listResources } from '../../api/resources';
import { listTemplates } from '../../api/templates';
import { createVault, deleteVault, updateVault, type Vault, type VaultInput, vaultUses } from '../../api/vaults';
import { useWrite } from '../../api/write';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { ErrorNote } from '../../components/ErrorNote';
import { TextField } from '../../components/Field';
import { useForm } from '../../forms/useForm';
import { t } from '../../i18n';
import { KeyringError } from '../../keyring/errors';
import { keyringProblem, useKeyring } from '../../keyring/KeyringProvider';
import { newVaultKey } from '../../keyring/keys';
import { type RekeyNode, type RekeyReport, rekeyVault } from '../../keyring/reseal';

const rekeyNode: RekeyNode = {
  passwordTemplates: async () =>
    (await listTemplates())
      .map((tpl) => ({
        id: tpl.id,
        fieldKeys: tpl.fields.filter((f) => f.fieldType === 'password').map((f) => f.key),
      }))
      .filter((tpl) => tpl.fieldKeys.length > 0),
  resources: (templateId, limit, offset) => listResources({ templateId, limit, offset }),
  vaultEnvelopes,
  setPassword: async (resourceId, fieldKey, envelope) => {
    await setPassword(resourceId, fieldKey, envelope, true);
  },
  rekeyEnvelopes: rekeyVaultEnvelopes,
};

function VaultFields({ form }: { form: ReturnType<typeof useVaultForm> }) {
  return (
    <>
      <TextField label={t.passwords.vaultName} required {...form.field('name')} />
      <TextField label={t.passwords.vaultDescription} {...form.field('description')} />
    </>
  );
}

function useVaultForm(initial: VaultInput) {
  return useForm(initial);
}

const checkVault = (v: VaultInput): FieldErrors =>
  v.name.trim() === '' ? { name: t.validation.required(t.passwords.vaultName) } : {};

export function CreateVault({ onDone }: { onDone(status: string): void }) {
  const { keyring } = useKeyring();
  const form = useVaultForm({ name: '', description: '' });
  const create = useWrite(
    {
      kind: 'vaults',
      send: async (v: VaultInput) => {
        const vault = await createVault(v);
        try {
          await keyring.setVaultKey(vault.id, newVaultKey());
        } catch (err) {
          // A vault whose key was never stored could seal nothing that anyone can open.
          await deleteVault(vault.id).catch(() => undefined);
          throw new KeyringError(t.passwords.vaultKeyNotSaved(keyringProblem(err).text), { cause: err });
        }
        return vault;
      },
    },
    {
      onSuccess: (vault) => {
        form.reset();
        onDone(t.passwords.vaultCreated(vault.name));
      },
      onError: (err) => form.setErrors({ fields: {}, general: keyringProblem(err) }),
    },
  );
  const submit = form.submitWith({ busy: create.isPending, check: checkVault, send: (v) => create.mutate(v) });
  return (
    <form ref={form.formRef} onSubmit={submit} noValidate className="form-narrow" aria-labelledby="vault-create">
      <h3 id="vault-create">{t.passwords.createVault}</h3>
      <ErrorNote problem={form.errors.general} />
      <VaultFields form={form} />
      <button type="submit" className="primary" disabled={create.isPending}>
        {create.isPending ? t.passwords.creatingVault : t.passwords.createVault}
      </button>
    </form>
  );
}

function RenameVault({ vault, onDone }: { vault: Vault; onDone(status?: string): void }) {
  const form = useVaultForm({ name: vault.name, description: vault.description });
  const save = useWrite(
    { kind: 'vaults', send: (v: VaultInput) => updateVault(vault.id, v) },
    {
      onSuccess: (saved) => onDone(t.passwords.vaultSaved(saved.name)),
      onError: (err) => form.setErrors({ fields: {}, general: describeError(err) }),
    },
  );
  const submit = form.submitWith({ busy: save.isPending, check: checkVault, send: (v) => save.mutate(v) });
  return (
    <form
      ref={form.formRef}
      onSubmit={submit}
      noValidate
      className="form-narrow"
      aria-label={t.passwords.renameNamed(vault.name)}
    >
      <ErrorNote problem={form.errors.general} />
      <VaultFields form={form} />
      <div className="row-actions">
        <button type="submit" className="primary" disabled={save.isPending}>
          {save.isPending ? t.common.saving : t.common.save}
        </button>
        <button type="button" className="quiet" onClick={() => onDone()}>
          {t.common.cancel}
        </button>
      </div>
    </form>
  );
}

function deleteProblem(err: unknown): Problem {
  if (err instanceof ApiError && err.status === 409) {
    const uses = vaultUses(err.message);
    if (uses !== undefined) return { text: t.passwords.vaultInUse(uses), original: err.message };
  }
  return describeError(err);
}

function RekeyResult({ vault, report }: { vault: Vault; report: RekeyReport }) {
  return (
    <div className={report.failed.length > 0 ? 'note note-warn' : 'note note-ok'} role="status">
      <p>
        {report.failed.length > 0
          ? t.passwords.rekeyPartial(vault.name, report.resealed, report.failed.length)
          : t.passwords.rekeyDone(vault.name, report.resealed)}
      </p>
      {report.failed.length > 0 && (
        <table className="table">
          <caption>{t.passwords.rekeyFailedItem}</caption>
          <tbody>
            {report.failed.map((f) => (
              <tr key={f.resourceId ?? ''}>
                <th scope="row">{f.resourceId ? (f.title ?? f.resourceId) : t.passwords.rekeyTrashAndHistory}</th>
                <td>{f.reason}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {report.oldKey && (
        <>
          <p>{t.passwords.rekeyOldKey}</p>
          <code className="revealed break">{report.oldKey}</code>
        </>
      )}
      {report.unsavedNewKey && (
        <>
          <p>{t.passwords.rekeyUnsavedKey}</p>
          <code className="revealed break">{report.unsavedNewKey}</code>
        </>
      )}
    </div>
  );
}

type Asking = 'delete' | 'rekey' | undefined;

export function VaultActions({ vault, onDone }: { vault: Vault; onDone(status: string): void }) {
  const { keyring } = useKeyring();
  const [renaming, setRenaming] = useState(false);
  const [asking, setAsking] = useState<Asking>(undefined);
  const [problem, setProblem] = useState<Problem | undefined>(undefined);
  const [progress, setProgress] = useState<{ done: number; total: number } | undefined>(undefined);
  const [report, setReport] = useState<RekeyReport | undefined>(undefined);
  const remove = useWrite(
    { kind: 'vaults', send: () => deleteVault(vault.id) },
    {
      onSuccess: () => onDone(t.passwords.vaultDeleted(vault.name)),
      onError: (err) => setProblem(deleteProblem(err)),
      onSettled: () => setAsking(undefined),
    },
  );
  const rekey = useWrite(
    {
      kind: 'resources',
      send: () => rekeyVault(keyring, vault.id, rekeyNode, (done, total) => setProgress({ done, total })),
    },
    {
      onMutate: () => {
        setAsking(undefined);
        setReport(undefined);
        setProgress(undefined);
      },
      onSuccess: setReport,
      onError: (err) => setProblem(keyringProblem(err)),
      onSettled: () => setProgress(undefined),
    },
  );
  const busy = remove.isPending || rekey.isPending;
  const hasKey = keyring.isOpen && keyring.hasVaultKey(vault.id);
  return (
    <div className="vault-actions">
      <div className="row-actions">
        <button
          type="button"
          className="small-button"
          aria-label={t.passwords.renameNamed(vault.name)}
          disabled={busy}
          onClick={() => setRenaming((r) => !r)}
        >
          {t.passwords.rename}
        </button>
        {hasKey && (
          <button
            type="button"
            className="small-button"
            aria-label={t.passwords.rekeyNamed(vault.name)}
            disabled={busy}
            onClick={() => {
              setProblem(undefined);
              setAsking('rekey');
            }}
          >
            {t.passwords.rekey}
          </button>
        )}
        {!vault.isDefault && (
          <button
            type="button"
            className="small-button danger"
            aria-label={t.passwords.deleteVaultNamed(vault.name)}
            disabled={busy}
            onClick={() => {
              setProblem(undefined);
              setAsking('delete');
            }}
          >
            {t.passwords.deleteVault}
          </button>
        )}
      </div>
      <ErrorNote problem={problem} />
      {renaming && (
        <RenameVault
          vault={vault}
          onDone={(status) => {
            setRenaming(false);
            if (status) onDone(status);
          }}
        />
      )}
      {rekey.isPending && (
        <div className="upload-progress">
          <span className="small">{t.passwords.rekeying(vault.name)}</span>
          <progress
            max={Math.max(progress?.total ?? 1, 1)}
            value={progress?.done}
            aria-label={t.passwords.rekeyProgress(vault.name)}
          />
          {progress && (
            <span className="small muted">
              {progress.done} / {progress.total}
            </span>
          )}
        </div>
      )}
      {report && <RekeyResult vault={vault} report={report} />}
      <ConfirmDialog
        open={asking === 'delete'}
        title={t.passwords.deleteVaultNamed(vault.name)}
        message={t.passwords.deleteVaultConfirm(vault.name)}
        confirmLabel={t.passwords.deleteVault}
        busy={remove.isPending}
        onConfirm={() => remove.mutate()}
        onCancel={() => setAsking(undefined)}
      />
      <ConfirmDialog
        open={asking === 'rekey'}
        title={t.passwords.rekeyNamed(vault.name)}
        message={t.passwords.rekeyConfirm(vault.name)}
        confirmLabel={t.passwords.rekey}
        onConfirm={() => rekey.mutate()}
        onCancel={() => setAsking(undefined)}
      />
    </div>
  );
}
