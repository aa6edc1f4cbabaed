import { useQuery } from '@tanstack/react-query';
import { useEffect, useId, useRef, useState } from 'react';
import type { FormEvent } from 'react';
import {
  apiKeyQueries,
  useCreateApiKey,
  useDeleteApiKey,
  useRevokeApiKey,
  type Access,
  type ApiKey,
  type CreatedKey,
} from '../../api/apiKeys';
import { describeError, formErrors, type Problem } from '../../api/errors';
import { moduleQueries, type Module } from '../../api/modules';
import { expiryFromDate, keyState, todayInput } from '../../catalog/apiKeys';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { Checkbox, FieldsetFrame, TextField } from '../../components/Field';
import { ItemTable } from '../../components/ItemTable';
import { Page } from '../../components/Page';
import { QueryStatus } from '../../components/QueryStatus';
import { useFormErrors } from '../../forms/useFormErrors';
import { t } from '../../i18n';
import { charCount, formatTime } from '../../lib/text';

const NAME_MAX = 80;

// The node's refusals of a new key, each at the field it is about.
const CREATE_RULES = [
  { status: 400, message: '给这个密钥起个名字，方便以后认出它', field: 'name' },
  { status: 400, message: '名字太长了', field: 'name' },
  { status: 400, message: '至少选一个模块', field: 'modules' },
  { status: 400, message: '权限只能是只读或读写', field: 'access' },
  { status: 400, message: '过期时间已经过去了', field: 'expiresAt' },
];

interface Draft {
  name: string;
  modules: string[];
  access: Access;
  expiry: string;
}

const EMPTY: Draft = { name: '', modules: [], access: 'read', expiry: '' };

function CreateForm({ catalog, onCreated }: { catalog: Module[]; onCreated(key: CreatedKey): void }) {
  const [draft, setDraft] = useState<Draft>(EMPTY);
  const { errors, setErrors, clear, formRef } = useFormErrors();
  const create = useCreateApiKey({
    onSuccess: (key) => {
      setDraft(EMPTY);
      setErrors({ fields: {} });
      onCreated(key);
    },
    onError: (err) => setErrors(formErrors(err, CREATE_RULES)),
  });
  const set = (patch: Partial<Draft>, field: string) => {
    setDraft((d) => ({ ...d, ...patch }));
    clear(field);
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (create.isPending) return;
    const fields: Record<string, string> = {};
    const name = draft.name.trim();
    if (name === '') fields.name = t.validation.required(t.apiKeys.name);
    else if (charCount(name) > NAME_MAX) fields.name = t.apiKeys.nameHint;
    if (draft.modules.length === 0) fields.modules = t.apiKeys.pickModule;
    if (Object.keys(fields).length > 0) {
      setErrors({ fields });
      return;
    }
    create.mutate({ name, modules: draft.modules, access: draft.access, expiresAt: expiryFromDate(draft.expiry) });
  };
  return (
    <form ref={formRef} onSubmit={submit} noValidate className="form-grid">
      <ErrorNote problem={errors.general} />
      <TextField
        label={t.apiKeys.name}
        hint={t.apiKeys.nameHint}
        required
        autoComplete="off"
        value={draft.name}
        error={errors.fields.name}
        onChange={(e) => set({ name: e.target.value }, 'name')}
      />
      <TextField
        label={t.apiKeys.expiry}
        hint={t.apiKeys.expiryHint}
        type="date"
        min={todayInput(new Date())}
        value={draft.expiry}
        error={errors.fields.expiresAt}
        onChange={(e) => set({ expiry: e.target.value }, 'expiresAt')}
      />
      <FieldsetFrame label={t.apiKeys.access} error={errors.fields.access} className="radio-row">
        {({ invalid }) =>
          (['read', 'write'] as const).map((a, i) => (
            <label key={a} className="inline">
              <input
                type="radio"
                name="api-key-access"
                checked={draft.access === a}
                aria-invalid={i === 0 ? invalid : undefined}
                onChange={() => set({ access: a }, 'access')}
              />
              {t.apiKeys[a]}
            </label>
          ))
        }
      </FieldsetFrame>
      <FieldsetFrame label={t.apiKeys.modules} required error={errors.fields.modules} className="checkbox-list wide">
        {({ invalid }) => (
          <ul>
            {catalog.map((m, i) => (
              <li key={m.id}>
                <Checkbox
                  checked={draft.modules.includes(m.id)}
                  aria-invalid={i === 0 ? invalid : undefined}
                  onChange={(e) =>
                    set(
                      {
                        modules: e.target.checked
                          ? [...draft.modules, m.id]
                          : draft.modules.filter((id) => id !== m.id),
                      },
                      'modules',
                    )
                  }
                >
                  <span aria-hidden="true">{m.icon} </span>
                  {m.name}
                </Checkbox>
              </li>
            ))}
          </ul>
        )}
      </FieldsetFrame>
      <div className="form-actions">
        <button type="submit" className="primary" disabled={create.isPending}>
          {create.isPending ? t.apiKeys.creating : t.apiKeys.create}
        </button>
      </div>
    </form>
  );
}

// The new key's token, shown this once; it lives in this component's state only.
function TokenPanel({ created, onDone }: { created: CreatedKey; onDone(): void }) {
  const titleId = useId();
  const input = useRef<HTMLInputElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  // The panel takes the focus as it appears, so that its warning is read first.
  useEffect(() => heading.current?.focus(), []);
  const [copy, setCopy] = useState<{ status?: string; problem?: Problem }>({});
  const copyToken = async () => {
    try {
      await navigator.clipboard.writeText(created.token);
      setCopy({ status: t.apiKeys.copied });
    } catch {
      input.current?.select();
      setCopy({ problem: { text: t.apiKeys.copyFailed } });
    }
  };
  return (
    <section className="token-panel" aria-labelledby={titleId}>
      <h2 id={titleId} tabIndex={-1} ref={heading}>
        {t.apiKeys.tokenTitle(created.name)}
      </h2>
      <p className="note note-warn">{t.apiKeys.tokenOnce}</p>
      <div className="token-row">
        <label htmlFor={`${titleId}-token`} className="visually-hidden">
          {t.apiKeys.token}
        </label>
        <input
          ref={input}
          id={`${titleId}-token`}
          className="token"
          readOnly
          spellCheck={false}
          value={created.token}
          onFocus={(e) => e.target.select()}
        />
        <button type="button" className="primary" onClick={() => void copyToken()}>
          {t.apiKeys.copy}
        </button>
        <button type="button" onClick={onDone}>
          {t.apiKeys.done}
        </button>
      </div>
      <StatusNote text={copy.status} />
      <ErrorNote problem={copy.problem} />
    </section>
  );
}

type Pending = { kind: 'revoke' | 'delete'; key: ApiKey } | null;

export function ApiKeysPage() {
  const keys = useQuery(apiKeyQueries.list());
  const modules = useQuery(moduleQueries.state());
  const [created, setCreated] = useState<CreatedKey | null>(null);
  const [status, setStatus] = useState<string | undefined>(undefined);
  const [problem, setProblem] = useState<Problem | undefined>(undefined);
  const [pending, setPending] = useState<Pending>(null);
  const settle = {
    onError: (err: Error) => {
      setStatus(undefined);
      setProblem(describeError(err));
    },
    onSettled: () => setPending(null),
  };
  const done = (text: string) => {
    setProblem(undefined);
    setStatus(text);
  };
  const revoke = useRevokeApiKey({ ...settle, onSuccess: (_, key) => done(t.apiKeys.revoked(key.name)) });
  const remove = useDeleteApiKey({ ...settle, onSuccess: (_, key) => done(t.apiKeys.deleted(key.name)) });
  const names = new Map((modules.data?.catalog ?? []).map((m) => [m.id, m.name]));
  const now = new Date();
  const busy = revoke.isPending || remove.isPending;

  return (
    <Page title={t.apiKeys.title}>
      <p className="muted">{t.apiKeys.intro}</p>
      {created && <TokenPanel created={created} onDone={() => setCreated(null)} />}
      <section aria-labelledby="api-keys-list">
        <h2 id="api-keys-list">{t.apiKeys.listTitle}</h2>
        <StatusNote text={status} />
        <ErrorNote problem={problem} />
        <ItemTable
          query={keys}
          items={keys.data}
          empty={t.apiKeys.empty}
          rowKey={(k) => k.id}
          columns={[
            { label: t.apiKeys.name, cell: (k) => k.name },
            { label: t.apiKeys.prefix, className: 'nowrap', cell: (k) => <code>{k.prefix}…</code> },
            { label: t.apiKeys.modules, cell: (k) => k.modules.map((id) => names.get(id) ?? id).join('、') },
            { label: t.apiKeys.access, className: 'nowrap', cell: (k) => t.apiKeys[k.access] ?? k.access },
            {
              label: t.apiKeys.state,
              className: 'nowrap',
              cell: (k) => {
                const s = keyState(k, now);
                return <span className={`key-state key-${s}`}>{t.apiKeys.states[s]}</span>;
              },
            },
            {
              label: t.apiKeys.lastUsed,
              className: 'nowrap',
              cell: (k) =>
                k.lastUsedAt ? <time dateTime={k.lastUsedAt}>{formatTime(k.lastUsedAt)}</time> : t.apiKeys.never,
            },
            {
              label: t.apiKeys.expiresAt,
              className: 'nowrap',
              cell: (k) =>
                k.expiresAt ? <time dateTime={k.expiresAt}>{formatTime(k.expiresAt)}</time> : t.apiKeys.noExpiry,
            },
            {
              label: t.apiKeys.createdAt,
              className: 'nowrap',
              cell: (k) => <time dateTime={k.createdAt}>{formatTime(k.createdAt)}</time>,
            },
          ]}
          actions={(k) => (
            <>
              {!k.revokedAt && (
                <button
                  type="button"
                  disabled={busy}
                  aria-label={t.apiKeys.revokeNamed(k.name)}
                  onClick={() => setPending({ kind: 'revoke', key: k })}
                >
                  {t.apiKeys.revoke}
                </button>
              )}
              <button
                type="button"
                className="danger"
                disabled={busy}
                aria-label={t.apiKeys.deleteNamed(k.name)}
                onClick={() => setPending({ kind: 'delete', key: k })}
              >
                {t.common.delete}
              </button>
            </>
          )}
        />
      </section>
      <section aria-labelledby="api-keys-create">
        <h2 id="api-keys-create">{t.apiKeys.createTitle}</h2>
        <QueryStatus query={modules} />
        {modules.isSuccess && (
          <CreateForm
            catalog={modules.data.catalog}
            onCreated={(key) => {
              setStatus(undefined);
              setProblem(undefined);
              setCreated(key);
            }}
          />
        )}
      </section>
      <ConfirmDialog
        open={pending !== null}
        title={pending?.kind === 'revoke' ? t.apiKeys.confirmRevokeTitle : t.apiKeys.confirmDeleteTitle}
        message={
          pending === null
            ? ''
            : pending.kind === 'revoke'
              ? t.apiKeys.confirmRevoke(pending.key.name)
              : t.apiKeys.confirmDelete(pending.key.name)
        }
        confirmLabel={pending?.kind === 'revoke' ? t.apiKeys.revoke : t.common.delete}
        busy={busy}
        onConfirm={() => {
          if (pending?.kind === 'revoke') revoke.mutate(pending.key);
          else if (pending) remove.mutate(pending.key);
        }}
        onCancel={() => {
          if (!busy) setPending(null);
        }}
      />
    </Page>
  );
}
