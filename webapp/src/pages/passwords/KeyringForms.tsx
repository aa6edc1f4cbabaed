// Creating, unlocking and re-sealing the keyring under a passphrase.
import { useMutation, useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import type { FieldErrors } from '../../api/errors';
import { vaultsQuery } from '../../api/vaults';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { TextField } from '../../components/Field';
import { QueryStatus } from '../../components/QueryStatus';
import { useForm } from '../../forms/useForm';
import { t } from '../../i18n';
import { checkNewPassphrase } from '../../keyring/keyring';
import { keyringProblem, useKeyring } from '../../keyring/KeyringProvider';
import { newVaultKey } from '../../keyring/keys';
import { createWithLegacyKeys, findLegacyKeys } from '../../keyring/legacy';

// The field each refusal of a new passphrase belongs to.
function checkPassphrases(v: { passphrase: string; repeated: string }): FieldErrors {
  try {
    checkNewPassphrase(v.passphrase, v.repeated);
    return {};
  } catch (err) {
    const text = keyringProblem(err).text;
    return text === t.keyring.passphraseShort ? { passphrase: text } : { repeated: text };
  }
}

function PassphraseFields({ form, label }: { form: ReturnType<typeof usePassphraseForm>; label: string }) {
  return (
    <>
      <TextField
        label={label}
        hint={t.passwords.passphraseHint}
        type="password"
        autoComplete="new-password"
        {...form.field('passphrase')}
      />
      <TextField
        label={t.passwords.passphraseRepeat}
        type="password"
        autoComplete="new-password"
        {...form.field('repeated')}
      />
    </>
  );
}

function usePassphraseForm() {
  return useForm({ passphrase: '', repeated: '' });
}

export function CreateKeyring() {
  const { keyring } = useKeyring();
  const form = usePassphraseForm();
  const vaults = useQuery(vaultsQuery);
  const [legacyCount] = useState(() => findLegacyKeys(window.localStorage).entries.length);
  const create = useMutation({
    mutationFn: async (v: { passphrase: string; repeated: string }) => {
      // This machine's default vault starts with a fresh key unless an earlier client left one.
      const defaultVault = vaults.data?.find((vault) => vault.isDefault && !vault.deletedAt);
      const initial = { vaultKeys: defaultVault ? { [defaultVault.id]: newVaultKey() } : {} };
      await createWithLegacyKeys(keyring, window.localStorage, v.passphrase, v.repeated, initial);
    },
    onError: (err) => form.setErrors({ fields: {}, general: keyringProblem(err) }),
  });
  const submit = form.submitWith({
    busy: create.isPending || !vaults.isSuccess,
    check: checkPassphrases,
    send: (v) => create.mutate(v),
  });
  return (
    <section aria-labelledby="keyring-create">
      <h2 id="keyring-create">{t.passwords.createTitle}</h2>
      <p className="muted">{t.passwords.createIntro}</p>
      {legacyCount > 0 && <p className="note">{t.passwords.legacyFound(legacyCount)}</p>}
      <QueryStatus query={vaults} />
      <form ref={form.formRef} onSubmit={submit} noValidate className="form-narrow">
        <ErrorNote problem={form.errors.general} />
        <PassphraseFields form={form} label={t.passwords.passphrase} />
        <button type="submit" className="primary" disabled={create.isPending || !vaults.isSuccess}>
          {create.isPending ? t.passwords.creating : t.passwords.create}
        </button>
      </form>
    </section>
  );
}

export function UnlockKeyring() {
  const { keyring, bundle } = useKeyring();
  const form = useForm({ passphrase: '' });
  const unlock = useMutation({
    mutationFn: (passphrase: string) => keyring.unlock(passphrase, bundle),
    onSuccess: () => form.reset(),
    onError: (err) => {
      const problem = keyringProblem(err);
      if (problem.text === t.keyring.wrongPassphrase) form.setErrors({ fields: { passphrase: problem.text } });
      else form.setErrors({ fields: {}, general: problem });
    },
  });
  const submit = form.submitWith({
    busy: unlock.isPending,
    check: (v): FieldErrors =>
      v.passphrase === '' ? { passphrase: t.validation.required(t.passwords.passphrase) } : {},
    send: (v) => unlock.mutate(v.passphrase),
  });
  return (
    <section aria-labelledby="keyring-unlock">
      <h2 id="keyring-unlock">{t.passwords.unlockTitle}</h2>
      <p className="muted">{t.passwords.unlockIntro}</p>
      <form ref={form.formRef} onSubmit={submit} noValidate className="form-narrow">
        <ErrorNote problem={form.errors.general} />
        <TextField
          label={t.passwords.passphrase}
          type="password"
          autoComplete="current-password"
          {...form.field('passphrase')}
        />
        <button type="submit" className="primary" disabled={unlock.isPending}>
          {unlock.isPending ? t.passwords.unlocking : t.passwords.unlock}
        </button>
      </form>
    </section>
  );
}

export function ChangePassphrase() {
  const { keyring } = useKeyring();
  const form = usePassphraseForm();
  const [done, setDone] = useState(false);
  const change = useMutation({
    mutationFn: (v: { passphrase: string; repeated: string }) => keyring.changePassphrase(v.passphrase, v.repeated),
    onMutate: () => setDone(false),
    onSuccess: () => {
      form.reset();
      setDone(true);
    },
    onError: (err) => form.setErrors({ fields: {}, general: keyringProblem(err) }),
  });
  const submit = form.submitWith({ busy: change.isPending, check: checkPassphrases, send: (v) => change.mutate(v) });
  return (
    <section aria-labelledby="keyring-change">
      <h2 id="keyring-change">{t.passwords.changeTitle}</h2>
      <form ref={form.formRef} onSubmit={submit} noValidate className="form-narrow">
        <StatusNote text={done ? t.passwords.changed : undefined} />
        <ErrorNote problem={form.errors.general} />
        <PassphraseFields form={form} label={t.passwords.newPassphrase} />
        <button type="submit" className="primary" disabled={change.isPending}>
          {change.isPending ? t.passwords.changing : t.passwords.change}
        </button>
      </form>
    </section>
  );
}
