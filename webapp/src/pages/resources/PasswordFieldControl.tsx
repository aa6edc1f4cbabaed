// A password field in the resource form. The form holds the new value as typed; it is sealed in
// the browser when the form is saved (see ResourceForm), so nothing typed here reaches the node
// in the clear. Empty keeps the stored value.
import { useEffect } from 'react';
import type { TemplateField } from '../../api/templates';
import { isEmptyValue } from '../../catalog/typeData';
import { t } from '../../i18n';
import { useKeyring } from '../../keyring/KeyringProvider';
import { NewPasswordInput, PasswordHistory, StoredPassword, UnlockNote } from './PasswordTools';

interface Props {
  field: TemplateField;
  value: string;
  original: unknown;
  error?: string;
  // The resource being edited; absent in the form of a new one.
  selfId?: string;
  onChange(value: string): void;
}

export function PasswordFieldControl({ field, value, original, error, selfId, onChange }: Props) {
  const { status, load } = useKeyring();
  useEffect(load, [load]);
  const stored = selfId !== undefined && !isEmptyValue(original);
  const unlocked = status === 'unlocked';
  return (
    <div className="password-field">
      {stored && (
        <>
          <p className="field-caption">{t.passwords.current(field.label)}</p>
          <StoredPassword resourceId={selfId} field={field} value={original} />
        </>
      )}
      <NewPasswordInput
        label={stored ? t.passwords.newValue(field.label) : field.label}
        required={field.required && !stored}
        disabled={!unlocked}
        error={error}
        hint={stored ? t.passwords.newValueHint : undefined}
        value={value}
        onChange={onChange}
      />
      {!unlocked && <UnlockNote />}
      {stored && <PasswordHistory resourceId={selfId} field={field} onRestore={onChange} />}
    </div>
  );
}
