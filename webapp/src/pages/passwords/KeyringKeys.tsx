// The keys the keyring holds: one per vault, and the account key for secrets sealed elsewhere.
import { useMutation, useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import type { Problem } from '../../api/errors';
import { type Vault, vaultsQuery } from '../../api/vaults';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { TextField } from '../../components/Field';
import { QueryStatus } from '../../components/QueryStatus';
import { t } from '../../i18n';
import { keyringProblem, useKeyring } from '../../keyring/KeyringProvider';
import { parseAccountKey, parseVaultKey } from '../../keyring/keys';
import { useUser } from '../../session/SessionProvider';
import { CreateVault, VaultActions } from './VaultManagement';

function PasteVaultKey({ vault, onDone }: { vault: Vault; onDone(text: string): void }) {
  const { keyring } = useKeyring();
  const [text, setText] = useState('');
  const [error, setError] = useState<string | undefined>(undefined);
  const save = useMutation({
    mutationFn: (pasted: string) => keyring.setVaultKey(vault.id, parseVaultKey(pasted)),
    onSuccess: () => {
      setText('');
      onDone(t.passwords.keyImported(vault.name));
    },
    onError: (err) => setError(keyringProblem(err).text),
  });
  return (
    <form
      className="inline-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!save.isPending) save.mutate(text);
      }}
    >
      <TextField
        label={t.passwords.pasteKey(vault.name)}
        type="password"
        autoComplete="off"
        value={text}
        error={error}
        onChange={(e) => {
          setText(e.target.value);
          setError(undefined);
        }}
      />
      <button type="submit" className="small-button" disabled={save.isPending}>
        {t.passwords.importKey}
      </button>
    </form>
  );
}

export function VaultKeys() {
  const { keyring } = useKeyring();
  const isAdmin = useUser().role === 'admin';
  const vaults = useQuery(vaultsQuery);
  const [status, setStatus] = useState<string | undefined>(undefined);
  return (
    <section aria-labelledby="vault-keys">
      <h2 id="vault-keys">{t.passwords.vaultsTitle}</h2>
      <p className="muted">{isAdmin ? t.passwords.manageIntro : t.passwords.adminOnly}</p>
      <StatusNote text={status} />
      <QueryStatus query={vaults} />
      {vaults.isSuccess && vaults.data.length === 0 && <p className="muted">{t.passwords.noVaults}</p>}
      <ul className="plain-list">
        {(vaults.data ?? []).map((vault) => {
          const present = keyring.isOpen && keyring.hasVaultKey(vault.id);
          return (
            <li key={vault.id}>
              <p>
                <strong>{vault.name}</strong>
                {vault.isDefault && ` ${t.passwords.defaultVault}`}：
                {present ? t.passwords.keyPresent : t.passwords.keyMissing}
              </p>
              {vault.description && <p className="muted small">{vault.description}</p>}
              {!present && <PasteVaultKey vault={vault} onDone={setStatus} />}
              {isAdmin && <VaultActions vault={vault} onDone={setStatus} />}
            </li>
          );
        })}
      </ul>
      {isAdmin && <CreateVault onDone={setStatus} />}
    </section>
  );
}

export function AccountKey() {
  const { keyring } = useKeyring();
  const [text, setText] = useState('');
  const [status, setStatus] = useState<string | undefined>(undefined);
  const [problem, setProblem] = useState<Problem | undefined>(undefined);
  const done = (s: string) => {
    setProblem(undefined);
    setStatus(s);
  };
  const save = useMutation({
    mutationFn: (pasted: string) => keyring.setAccountKey(parseAccountKey(pasted)),
    onSuccess: () => {
      setText('');
      done(t.passwords.accountKeySaved);
    },
    onError: (err) => setProblem(keyringProblem(err)),
  });
  const remove = useMutation({
    mutationFn: () => keyring.removeAccountKey(),
    onSuccess: () => done(t.passwords.accountKeyRemoved),
    onError: (err) => setProblem(keyringProblem(err)),
  });
  const present = keyring.isOpen && keyring.hasAccountKey();
  return (
    <section aria-labelledby="account-key">
      <h2 id="account-key">{t.passwords.accountKeyTitle}</h2>
      <p className="muted">{t.passwords.accountKeyIntro}</p>
      <StatusNote text={status} />
      <ErrorNote problem={problem} />
      <p>{present ? t.passwords.accountKeyPresent : t.passwords.accountKeyMissing}</p>
      <form
        className="form-narrow"
        onSubmit={(e) => {
          e.preventDefault();
          if (!save.isPending) save.mutate(text);
        }}
      >
        <TextField
          label={t.passwords.accountKeyPaste}
          type="password"
          autoComplete="off"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <button type="submit" className="primary" disabled={save.isPending}>
          {t.passwords.accountKeySave}
        </button>
        {present && (
          <button type="button" className="quiet" disabled={remove.isPending} onClick={() => remove.mutate()}>
            {t.passwords.accountKeyRemove}
          </button>
        )}
      </form>
    </section>
  );
}
