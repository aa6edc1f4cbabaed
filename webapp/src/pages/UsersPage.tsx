import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import type { Role, User } from '../api/auth';
import { describeError, formErrors, type Problem } from '../api/errors';
import { useCreateUser, useDeleteUser, userQueries, useSetUserRole } from '../api/users';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { ErrorNote, StatusNote } from '../components/ErrorNote';
import { SelectField, TextField } from '../components/Field';
import { ItemTable } from '../components/ItemTable';
import { Page } from '../components/Page';
import { useForm } from '../forms/useForm';
import { checkAccount } from '../forms/validate';
import { t } from '../i18n';
import { formatTime } from '../lib/text';
import { useUser } from '../session/SessionProvider';

function CreateUserForm() {
  const form = useForm({ username: '', displayName: '', password: '', role: 'user' });
  const [created, setCreated] = useState<string | undefined>(undefined);
  const create = useCreateUser({
    onMutate: () => setCreated(undefined),
    onSuccess: (user) => {
      form.reset();
      setCreated(t.users.created(user.username));
    },
    onError: (err) =>
      form.setErrors(formErrors(err, [{ status: 409, field: 'username', text: t.users.usernameTaken }])),
  });

  const submit = form.submitWith({
    busy: create.isPending,
    check: checkAccount,
    send: ({ username, displayName, password, role }) =>
      create.mutate({ username, displayName, password, role: role as Role }),
  });

  return (
    <form ref={form.formRef} onSubmit={submit} noValidate className="form-grid">
      <StatusNote text={created} />
      <ErrorNote problem={form.errors.general} />
      <TextField
        label={t.users.username}
        hint={t.auth.usernameHint}
        autoComplete="off"
        autoCapitalize="none"
        spellCheck={false}
        {...form.field('username')}
      />
      <TextField label={t.users.displayName} autoComplete="off" {...form.field('displayName')} />
      <TextField
        label={t.users.password}
        hint={t.auth.passwordHint}
        type="password"
        autoComplete="new-password"
        {...form.field('password')}
      />
      <SelectField label={t.users.role} {...form.field('role')}>
        <option value="user">{t.roles.user}</option>
        <option value="admin">{t.roles.admin}</option>
      </SelectField>
      <div className="form-actions">
        <button type="submit" className="primary" disabled={create.isPending}>
          {create.isPending ? t.users.creating : t.users.create}
        </button>
      </div>
    </form>
  );
}

export function UsersPage() {
  const me = useUser();
  const users = useQuery(userQueries.list());
  const [status, setStatus] = useState<string | undefined>(undefined);
  const [problem, setProblem] = useState<Problem | undefined>(undefined);
  const [toDelete, setToDelete] = useState<User | null>(null);

  const settled = (text: string) => {
    setProblem(undefined);
    setStatus(text);
  };
  const failed = (err: unknown) => {
    setStatus(undefined);
    setProblem(describeError(err));
  };

  const changeRole = useSetUserRole({
    onSuccess: (_, { user }) => settled(t.users.roleChanged(user.username)),
    onError: failed,
  });
  const remove = useDeleteUser({
    onSuccess: (_, user) => settled(t.users.deleted(user.username)),
    onError: failed,
    onSettled: () => setToDelete(null),
  });

  const busyWith = (u: User) =>
    (changeRole.isPending && changeRole.variables?.user.id === u.id) ||
    (remove.isPending && remove.variables?.id === u.id);

  return (
    <Page title={t.users.title}>
      <section aria-labelledby="users-list">
        <h2 id="users-list">{t.users.listTitle}</h2>
        <StatusNote text={status} />
        <ErrorNote problem={problem} />
        <ItemTable
          query={users}
          items={users.data}
          empty={t.users.empty}
          rowKey={(u) => u.id}
          columns={[
            {
              label: t.users.username,
              cell: (u) => (
                <span>
                  {u.username}
                  {u.id === me.id && <span className="muted">{t.common.you}</span>}
                </span>
              ),
            },
            { label: t.users.displayName, cell: (u) => u.displayName },
            { label: t.users.role, className: 'nowrap', cell: (u) => t.roles[u.role] ?? u.role },
            {
              label: t.users.createdAt,
              className: 'nowrap',
              cell: (u) => <time dateTime={u.createdAt}>{formatTime(u.createdAt)}</time>,
            },
          ]}
          actions={(u) => {
            const self = u.id === me.id;
            const busy = busyWith(u);
            const nextRole: Role = u.role === 'admin' ? 'user' : 'admin';
            // Promoting oneself is harmless; demoting or deleting oneself is refused.
            const roleLocked = self && nextRole !== 'admin';
            return (
              <>
                <button
                  type="button"
                  disabled={busy || roleLocked}
                  aria-label={
                    nextRole === 'admin' ? t.users.makeAdminNamed(u.username) : t.users.makeUserNamed(u.username)
                  }
                  onClick={() => changeRole.mutate({ user: u, role: nextRole })}
                >
                  {nextRole === 'admin' ? t.users.makeAdmin : t.users.makeUser}
                </button>
                <button
                  type="button"
                  className="danger"
                  disabled={busy || self}
                  aria-label={t.users.deleteNamed(u.username)}
                  onClick={() => setToDelete(u)}
                >
                  {t.users.delete}
                </button>
                {self && <span className="hint">{t.users.ownRowNote}</span>}
              </>
            );
          }}
        />
      </section>

      <section aria-labelledby="users-create">
        <h2 id="users-create">{t.users.createTitle}</h2>
        <CreateUserForm />
      </section>

      <ConfirmDialog
        open={toDelete !== null}
        title={t.users.confirmDeleteTitle}
        message={toDelete ? t.users.confirmDelete(toDelete.username) : ''}
        confirmLabel={t.users.delete}
        busy={remove.isPending}
        onConfirm={() => toDelete && remove.mutate(toDelete)}
        onCancel={() => {
          if (!remove.isPending) setToDelete(null);
        }}
      />
    </Page>
  );
}
