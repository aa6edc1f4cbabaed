// A password field on a resource's page: its envelope opened here with the vault key from the
// keyring, and a new value sealed here before it goes to the node.
import { useState } from 'react';
import type { Problem } from '../../api/errors';
import { setPassword } from '../../api/passwords';
import { resourceKeys } from '../../api/resources';
import type { TemplateField } from '../../api/templates';
import { useWrite } from '../../api/write';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { t } from '../../i18n';
import { keyringProblem, useKeyring } from '../../keyring/KeyringProvider';
import { NewPasswordInput, PasswordHistory, StoredPassword, UnlockNote, useSealingVault } from './PasswordTools';

function PasswordEditor({
  resourceId,
  field,
  vaultId,
  initial,
  onDone,
}: {
  resourceId: string;
  field: TemplateField;
  vaultId: string | undefined;
  initial: string;
  onDone(saved: boolean): void;
}) {
  const { keyring } = useKeyring();
  const [value, setValue] = useState(initial);
  const [problem, setProblem] = useState<Problem | undefined>(undefined);
  const save = useWrite(
    {
      kind: 'resources',
      send: async (text: string) => {
        if (vaultId === undefined) throw new Error(t.passwords.noVaultForField);
        const envelope = keyring.sealPassword(vaultId, text, { resourceId, fieldKey: field.key });
        return setPassword(resourceId, field.key, envelope);
      },
      // The page shows the new value as soon as it says it was saved.
      apply: (client, saved) => client.setQueryData(resourceKeys.detail(saved.id), saved),
    },
    { onSuccess: () => onDone(true), onError: (err) => setProblem(keyringProblem(err)) },
  );
  return (
    <form
      className="form-narrow"
      onSubmit={(e) => {
        e.preventDefault();
        if (!save.isPending && value !== '') save.mutate(value);
      }}
    >
      <ErrorNote problem={problem} />
      <NewPasswordInput
        label={t.passwords.newValue(field.label)}
        value={value}
        hint={initial !== '' && value === initial ? t.passwords.restoreHint : undefined}
        onChange={setValue}
      />
      <div className="row-actions">
        <button type="submit" className="primary" disabled={save.isPending || value === ''}>
          {save.isPending ? t.common.saving : t.common.save}
        </button>
        <button type="button" className="quiet" onClick={() => onDone(false)}>
          {t.common.cancel}
        </button>
      </div>
    </form>
  );
}

export function PasswordValue({
  resourceId,
  field,
  value,
}: {
  resourceId: string;
  field: TemplateField;
  value: unknown;
}) {
  const { status } = useKeyring();
  // The value the editor starts with: empty, or an earlier one taken back from the history.
  const [editing, setEditing] = useState<{ initial: string } | undefined>(undefined);
  const [saved, setSaved] = useState(false);
  const vaultId = useSealingVault(value, editing !== undefined);
  const edit = (initial: string) => {
    setSaved(false);
    setEditing({ initial });
  };
  return (
    <div className="secret-value">
      <StatusNote text={saved ? t.passwords.setSaved(field.label) : undefined} />
      <StoredPassword resourceId={resourceId} field={field} value={value}>
        {!editing && (
          <button type="button" className="small-button" onClick={() => edit('')}>
            {t.passwords.setNamed(field.label)}
          </button>
        )}
      </StoredPassword>
      {editing && status !== 'unlocked' && <UnlockNote />}
      {editing && status === 'unlocked' && (
        <PasswordEditor
          // A value taken back from the history replaces what was being typed.
          key={editing.initial}
          resourceId={resourceId}
          field={field}
          vaultId={vaultId}
          initial={editing.initial}
          onDone={(done) => {
            setEditing(undefined);
            setSaved(done);
          }}
        />
      )}
      <PasswordHistory resourceId={resourceId} field={field} onRestore={edit} />
    </div>
  );
}
