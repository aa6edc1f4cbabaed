// A password field on a resource's page: its envelope opened here with the vault key from the
// keyring, and a new value sealed here before it goes to the node.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link } from 'react-router';
import type { Problem } from '../../api/errors';
import { setPassword } from '../../api/passwords';
import type { TemplateField } from '../../api/templates';
import { vaultsQuery } from '../../api/vaults';
import { useWrite } from '../../api/write';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { TextField } from '../../components/Field';
import { t } from '../../i18n';
import { type Envelope, isEnvelope } from '../../keyring/envelope';
import { keyringProblem, useKeyring } from '../../keyring/KeyringProvider';
import { CHARACTER_CLASSES, type CharacterClass, generatePassword } from '../../passwords/generator';
import { passwordStrength } from '../../passwords/strength';

const GENERATED = { length: 20, classes: Object.keys(CHARACTER_CLASSES) as CharacterClass[] };

function PasswordEditor({
  resourceId,
  field,
  vaultId,
  onDone,
}: {
  resourceId: string;
  field: TemplateField;
  vaultId: string | undefined;
  onDone(saved: boolean): void;
}) {
  const { keyring } = useKeyring();
  const [value, setValue] = useState('');
  const [problem, setProblem] = useState<Problem | undefined>(undefined);
  const save = useWrite(
    {
      kind: 'resources',
      send: async (text: string) => {
        if (vaultId === undefined) throw new Error(t.passwords.noVaultForField);
        const envelope = keyring.sealPassword(vaultId, text, { resourceId, fieldKey: field.key });
        await setPassword(resourceId, field.key, envelope);
      },
    },
    { onSuccess: () => onDone(true), onError: (err) => setProblem(keyringProblem(err)) },
  );
  const strength = value === '' ? undefined : passwordStrength(value).label;
  return (
    <form
      className="form-narrow"
      onSubmit={(e) => {
        e.preventDefault();
        if (!save.isPending && value !== '') save.mutate(value);
      }}
    >
      <ErrorNote problem={problem} />
      <TextField
        label={t.passwords.newValue(field.label)}
        type="text"
        autoComplete="new-password"
        spellCheck={false}
        value={value}
        hint={strength === undefined ? t.passwords.generatedHint : t.passwords.strength(strength)}
        onChange={(e) => setValue(e.target.value)}
      />
      <div className="row-actions">
        <button type="button" onClick={() => setValue(generatePassword(GENERATED))}>
          {t.passwords.generate}
        </button>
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
  const { status, keyring } = useKeyring();
  const [shown, setShown] = useState(false);
  const [editing, setEditing] = useState(false);
  const [saved, setSaved] = useState(false);
  const vaults = useQuery({ ...vaultsQuery, enabled: editing });
  const envelope: Envelope | undefined = isEnvelope(value) ? value : undefined;
  // A new value stays in the vault of the one it replaces; a first one goes to this machine's
  // default vault.
  const vaultId = envelope?.vaultId ?? vaults.data?.find((v) => v.isDefault && !v.deletedAt)?.id;

  let opened: { text: string } | { problem: Problem } | undefined;
  if (envelope && shown && status === 'unlocked') {
    try {
      opened = { text: keyring.openPassword(envelope, { resourceId, fieldKey: field.key }) };
    } catch (err) {
      opened = { problem: keyringProblem(err) };
    }
  }
  const needsUnlock = (shown || editing) && status !== 'unlocked';
  return (
    <div className="secret-value">
      <StatusNote text={saved ? t.passwords.setSaved(field.label) : undefined} />
      <div className="secret-line">
        {!envelope && <span className="muted">{t.resources.noValue}</span>}
        {envelope &&
          (opened && 'text' in opened ? <code className="revealed">{opened.text}</code> : <span>••••••••</span>)}
        {envelope && (
          <button type="button" className="small-button" onClick={() => setShown((s) => !s)}>
            {shown ? t.resources.hideNamed(field.label) : t.resources.revealNamed(field.label)}
          </button>
        )}
        {!editing && (
          <button
            type="button"
            className="small-button"
            onClick={() => {
              setSaved(false);
              setEditing(true);
            }}
          >
            {t.passwords.setNamed(field.label)}
          </button>
        )}
      </div>
      {needsUnlock && (
        <p className="note note-warn">
          <Link to="/passwords">{t.passwords.unlockToReveal}</Link>
        </p>
      )}
      {opened && 'problem' in opened && <ErrorNote problem={opened.problem} />}
      {editing && status === 'unlocked' && (
        <PasswordEditor
          resourceId={resourceId}
          field={field}
          vaultId={vaultId}
          onDone={(done) => {
            setEditing(false);
            setShown(false);
            setSaved(done);
          }}
        />
      )}
    </div>
  );
}
