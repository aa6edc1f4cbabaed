import { useMutation } from '@tanstack/react-query';
import { useState } from 'react';
import { changePassword } from '../api/auth';
import { formErrors } from '../api/errors';
import { ErrorNote, StatusNote } from '../components/ErrorNote';
import { TextField } from '../components/Field';
import { Page } from '../components/Page';
import { useForm } from '../forms/useForm';
import { checkPasswordChange } from '../forms/validate';
import { t } from '../i18n';

// The node answers these in Chinese already; they belong to one field each.
const answers = [
  { status: 403, field: 'currentPassword', text: t.password.wrongCurrent },
  { status: 400, message: t.validation.newPasswordShort, field: 'newPassword' },
];

export function PasswordPage() {
  const form = useForm({ currentPassword: '', newPassword: '', newPasswordConfirm: '' });
  const [done, setDone] = useState(false);
  // The node sets a fresh session cookie with its answer, so this browser stays signed in.
  const change = useMutation({
    mutationFn: changePassword,
    onMutate: () => setDone(false),
    onSuccess: () => {
      form.reset();
      setDone(true);
    },
    onError: (err) => form.setErrors(formErrors(err, answers)),
  });

  const submit = form.submitWith({
    busy: change.isPending,
    check: checkPasswordChange,
    send: ({ currentPassword, newPassword }) => change.mutate({ currentPassword, newPassword }),
  });

  return (
    <Page title={t.password.title}>
      <p className="muted">{t.password.intro}</p>
      <form ref={form.formRef} onSubmit={submit} noValidate className="form-narrow">
        <StatusNote text={done ? t.password.done : undefined} />
        <ErrorNote problem={form.errors.general} />
        <TextField
          label={t.password.current}
          type="password"
          autoComplete="current-password"
          {...form.field('currentPassword')}
        />
        <TextField
          label={t.password.next}
          hint={t.password.nextHint}
          type="password"
          autoComplete="new-password"
          {...form.field('newPassword')}
        />
        <TextField
          label={t.password.confirm}
          type="password"
          autoComplete="new-password"
          {...form.field('newPasswordConfirm')}
        />
        <button type="submit" className="primary" disabled={change.isPending}>
          {change.isPending ? t.password.submitting : t.password.submit}
        </button>
      </form>
    </Page>
  );
}
