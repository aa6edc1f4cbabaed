import { useMutation, useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { fetchRegistrationOpen, login, register, registrationKey } from '../api/auth';
import { ApiError } from '../api/client';
import { formErrors, retryDelay } from '../api/errors';
import { ErrorNote } from '../components/ErrorNote';
import { TextField } from '../components/Field';
import { Page } from '../components/Page';
import { useForm } from '../forms/useForm';
import { checkAccount, checkSignIn } from '../forms/validate';
import { t } from '../i18n';
import { useCountdown } from '../lib/countdown';
import { withoutSession } from '../session/session';
import { useSession } from '../session/SessionProvider';

function SignInForm() {
  const session = useSession();
  const form = useForm({ username: '', password: '' });
  const [waitLeft, startWait] = useCountdown();
  const [waitAsked, setWaitAsked] = useState(0);

  const signIn = useMutation({
    mutationFn: login,
    meta: withoutSession,
    onSuccess: (user) => session.signedIn(user),
    onError: (err, tried) => {
      if (err instanceof ApiError && err.status === 429) {
        const seconds = retryDelay(err);
        setWaitAsked(seconds);
        startWait(seconds);
        form.setErrors({ fields: {} });
        return;
      }
      const errors = formErrors(err, [{ status: 401, text: t.auth.wrongCredentials, plain: true }]);
      if (err instanceof ApiError && err.status === 401) {
        // Keep the name, ask for the password again.
        form.reset({ username: tried.username });
        form.formRef.current?.querySelector<HTMLInputElement>('input[name="password"]')?.focus();
      }
      form.setErrors(errors);
    },
  });

  const throttled = waitLeft > 0;
  const submit = form.submitWith({
    busy: throttled || signIn.isPending,
    check: checkSignIn,
    send: (values) => signIn.mutate(values),
  });

  let label = t.auth.signIn;
  if (throttled) label = t.auth.waitButton(waitLeft);
  else if (signIn.isPending) label = t.auth.signingIn;

  return (
    <form ref={form.formRef} onSubmit={submit} noValidate>
      {throttled ? (
        <div className="note note-error" role="alert">
          <p>{t.auth.tooManyAttempts(waitAsked)}</p>
        </div>
      ) : (
        <ErrorNote problem={form.errors.general} />
      )}
      <TextField
        label={t.auth.username}
        autoComplete="username"
        autoCapitalize="none"
        spellCheck={false}
        {...form.field('username')}
      />
      <TextField label={t.auth.password} type="password" autoComplete="current-password" {...form.field('password')} />
      <button type="submit" className="primary wide" disabled={throttled || signIn.isPending}>
        {label}
      </button>
    </form>
  );
}

function RegisterForm() {
  const session = useSession();
  const form = useForm({ username: '', displayName: '', password: '', passwordConfirm: '' });
  const create = useMutation({
    mutationFn: register,
    meta: withoutSession,
    onSuccess: (user) => session.signedIn(user),
    onError: (err) =>
      form.setErrors(
        formErrors(err, [
          { status: 403, text: t.auth.registrationClosed },
          { status: 409, field: 'username' },
        ]),
      ),
  });

  const submit = form.submitWith({
    busy: create.isPending,
    check: checkAccount,
    send: ({ username, displayName, password }) => create.mutate({ username, displayName, password }),
  });

  return (
    <form ref={form.formRef} onSubmit={submit} noValidate>
      <p className="muted">{t.auth.registerIntro}</p>
      <ErrorNote problem={form.errors.general} />
      <TextField
        label={t.auth.username}
        hint={t.auth.usernameHint}
        autoComplete="username"
        autoCapitalize="none"
        spellCheck={false}
        {...form.field('username')}
      />
      <TextField label={t.auth.displayName} autoComplete="name" {...form.field('displayName')} />
      <TextField
        label={t.auth.password}
        hint={t.auth.passwordHint}
        type="password"
        autoComplete="new-password"
        {...form.field('password')}
      />
      <TextField
        label={t.auth.passwordConfirm}
        type="password"
        autoComplete="new-password"
        {...form.field('passwordConfirm')}
      />
      <button type="submit" className="primary wide" disabled={create.isPending}>
        {create.isPending ? t.auth.registering : t.auth.register}
      </button>
    </form>
  );
}

// Shown for every address while nobody is signed in, so that a link into the app leads to the
// page it named once the person has signed in. A node without accounts opens on registration;
// otherwise registration stays one click away, and the node says so when it refuses.
export function SignInPage() {
  const { notice } = useSession();
  const open = useQuery({
    queryKey: registrationKey,
    queryFn: ({ signal }) => fetchRegistrationOpen({ signal }),
    meta: withoutSession,
    retry: false,
  });
  const [chosen, setChosen] = useState<boolean | undefined>(undefined);
  if (open.isPending) {
    return (
      <main className="splash" id="main">
        <p role="status">{t.session.checking}</p>
      </main>
    );
  }
  const registering = chosen ?? open.data === true;
  return (
    <main className="auth" id="main">
      <div className="auth-card">
        <p className="brand brand-large">{t.productName}</p>
        {registering ? (
          <Page key="register" title={t.auth.registerTitle}>
            <RegisterForm />
          </Page>
        ) : (
          <Page key="signin" title={t.auth.signInTitle}>
            <ErrorNote problem={notice} />
            <SignInForm />
          </Page>
        )}
        <p className="auth-switch">
          <button type="button" className="link" onClick={() => setChosen(!registering)}>
            {registering ? t.auth.toSignIn : t.auth.toRegister}
          </button>
        </p>
      </div>
    </main>
  );
}
