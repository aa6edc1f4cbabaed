// The pieces of a password field that the resource's page and its form share: the input of a
// new value (with the generator and the strength hint), the stored value (revealed on request
// and copied to the clipboard), and the values it replaced, any of which can be taken back.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import type { ReactNode } from 'react';
import { Link } from 'react-router';
import type { Problem } from '../../api/errors';
import { passwordHistory } from '../../api/passwords';
import { resourceKeys } from '../../api/resources';
import type { TemplateField } from '../../api/templates';
import { vaultsQuery } from '../../api/vaults';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { TextField } from '../../components/Field';
import { t } from '../../i18n';
import { type Envelope, isEnvelope, type Place } from '../../keyring/envelope';
import { keyringProblem, useKeyring } from '../../keyring/KeyringProvider';
import { secretClipboard } from '../../passwords/clipboard';
import { CHARACTER_CLASSES, type CharacterClass, generatePassword } from '../../passwords/generator';
import { passwordStrength } from '../../passwords/strength';
import { formatTime } from '../../lib/text';

const GENERATED = { length: 20, classes: Object.keys(CHARACTER_CLASSES) as CharacterClass[] };

export const passwordHistoryKey = (resourceId: string, fieldKey: string) =>
  [...resourceKeys.detail(resourceId), 'password-history', fieldKey] as const;

// The vault a new value of a field is sealed into: the one of the value it replaces, or for a
// first value this machine's default vault. Undefined while the vaults are still loading.
export function useSealingVault(stored: unknown, enabled = true): string | undefined {
  const envelope = isEnvelope(stored) ? stored : undefined;
  const vaults = useQuery({ ...vaultsQuery, enabled: enabled && envelope === undefined });
  return envelope?.vaultId ?? vaults.data?.find((v) => v.isDefault && !v.deletedAt)?.id;
}

export function UnlockNote() {
  return (
    <p className="note note-warn">
      <Link to="/passwords">{t.passwords.unlockFirst}</Link>
    </p>
  );
}

interface InputProps {
  label: string;
  value: string;
  onChange(value: string): void;
  required?: boolean;
  disabled?: boolean;
  error?: string;
  // Shown while nothing is typed.
  hint?: string;
  after?: ReactNode;
}

// A new password: typed hidden unless shown, or generated (and then shown).
export function NewPasswordInput({ label, value, onChange, required, disabled, error, hint, after }: InputProps) {
  const [shown, setShown] = useState(false);
  const strength = value === '' ? undefined : passwordStrength(value).label;
  return (
    <TextField
      label={label}
      required={required}
      disabled={disabled}
      error={error}
      type={shown ? 'text' : 'password'}
      autoComplete="new-password"
      spellCheck={false}
      value={value}
      hint={strength === undefined ? (hint ?? t.passwords.generatedHint) : t.passwords.strength(strength)}
      onChange={(e) => onChange(e.target.value)}
      after={
        <div className="row-actions below-control">
          <button
            type="button"
            className="small-button"
            disabled={disabled}
            onClick={() => {
              onChange(generatePassword(GENERATED));
              setShown(true);
            }}
          >
            {t.passwords.generate}
          </button>
          <button
            type="button"
            className="quiet small-button"
            aria-pressed={shown}
            aria-label={t.passwords.showTypedNamed(label)}
            onClick={() => setShown((s) => !s)}
          >
            {shown ? t.passwords.hide : t.passwords.show}
          </button>
          {after}
        </div>
      }
    />
  );
}

type Opened = { text: string } | { problem: Problem };

function openAt(keyring: ReturnType<typeof useKeyring>['keyring'], envelope: Envelope, place: Place): Opened {
  try {
    return { text: keyring.openPassword(envelope, place) };
  } catch (err) {
    return { problem: keyringProblem(err) };
  }
}

function useCopy() {
  const [note, setNote] = useState<string | undefined>(undefined);
  const [problem, setProblem] = useState<Problem | undefined>(undefined);
  const copy = (text: string) => {
    setNote(undefined);
    setProblem(undefined);
    secretClipboard.copy(text).then(
      () => setNote(t.passwords.copied),
      () => setProblem({ text: t.passwords.copyFailed }),
    );
  };
  return { available: secretClipboard.available, copy, note, problem };
}

// The stored value: masked, revealed on request, copied without being shown.
export function StoredPassword({
  resourceId,
  field,
  value,
  children,
}: {
  resourceId: string;
  field: TemplateField;
  value: unknown;
  children?: ReactNode;
}) {
  const { status, keyring } = useKeyring();
  const [shown, setShown] = useState(false);
  const [wanted, setWanted] = useState(false);
  const copier = useCopy();
  const envelope = isEnvelope(value) ? value : undefined;
  const unlocked = status === 'unlocked';
  const place = { resourceId, fieldKey: field.key };
  const opened = envelope && shown && unlocked ? openAt(keyring, envelope, place) : undefined;
  return (
    <>
      <StatusNote text={copier.note} />
      <div className="secret-line">
        {!envelope && <span className="muted">{t.resources.noValue}</span>}
        {envelope &&
          (opened && 'text' in opened ? <code className="revealed">{opened.text}</code> : <span>••••••••</span>)}
        {envelope && (
          <button
            type="button"
            className="small-button"
            onClick={() => {
              setWanted(true);
              setShown((s) => !s);
            }}
          >
            {shown ? t.resources.hideNamed(field.label) : t.resources.revealNamed(field.label)}
          </button>
        )}
        {envelope && copier.available && (
          <button
            type="button"
            className="small-button"
            onClick={() => {
              setWanted(true);
              if (!unlocked) return;
              const got = openAt(keyring, envelope, place);
              if ('text' in got) copier.copy(got.text);
            }}
          >
            {t.passwords.copyNamed(field.label)}
          </button>
        )}
        {children}
      </div>
      {wanted && !unlocked && <UnlockNote />}
      {opened && 'problem' in opened && <ErrorNote problem={opened.problem} />}
      <ErrorNote problem={copier.problem} />
    </>
  );
}

// The values this field held before, newest first; `onRestore` receives the one asked for,
// opened, to be saved again as the current value.
export function PasswordHistory({
  resourceId,
  field,
  onRestore,
}: {
  resourceId: string;
  field: TemplateField;
  onRestore(value: string): void;
}) {
  const { status, keyring } = useKeyring();
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState<string | undefined>(undefined);
  const [problem, setProblem] = useState<Problem | undefined>(undefined);
  const entries = useQuery({
    queryKey: passwordHistoryKey(resourceId, field.key),
    queryFn: () => passwordHistory(resourceId, field.key),
    enabled: open,
  });
  const unlocked = status === 'unlocked';
  const openEntry = (envelope: unknown): Opened =>
    isEnvelope(envelope)
      ? openAt(keyring, envelope, { resourceId, fieldKey: field.key })
      : { problem: { text: t.keyring.notAnEnvelope } };
  return (
    <details className="more password-history" onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>{t.passwords.history(field.label)}</summary>
      {entries.isError && <ErrorNote problem={keyringProblem(entries.error)} />}
      {entries.isSuccess && entries.data.length === 0 && <p className="muted small">{t.passwords.historyEmpty}</p>}
      {entries.isSuccess && entries.data.length > 0 && !unlocked && <UnlockNote />}
      <ErrorNote problem={problem} />
      <ul className="plain-list">
        {(entries.data ?? []).map((entry) => {
          const when = formatTime(entry.replacedAt);
          const opened = unlocked && shown === entry.id ? openEntry(entry.envelope) : undefined;
          return (
            <li key={entry.id} className="secret-line">
              <span className="small muted">{t.passwords.replacedAt(when)}</span>
              {opened && 'text' in opened ? <code className="revealed">{opened.text}</code> : <span>••••••••</span>}
              <button
                type="button"
                className="small-button"
                disabled={!unlocked}
                aria-label={t.passwords.revealEarlier(when)}
                onClick={() => setShown((s) => (s === entry.id ? undefined : entry.id))}
              >
                {shown === entry.id ? t.passwords.hide : t.passwords.show}
              </button>
              <button
                type="button"
                className="small-button"
                disabled={!unlocked}
                aria-label={t.passwords.restoreNamed(when)}
                onClick={() => {
                  const got = openEntry(entry.envelope);
                  if ('text' in got) {
                    setProblem(undefined);
                    onRestore(got.text);
                  } else setProblem(got.problem);
                }}
              >
                {t.passwords.restore}
              </button>
              {opened && 'problem' in opened && <ErrorNote problem={opened.problem} />}
            </li>
          );
        })}
      </ul>
    </details>
  );
}
