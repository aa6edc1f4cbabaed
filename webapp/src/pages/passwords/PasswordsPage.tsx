import { useEffect } from 'react';
import { ErrorNote } from '../../components/ErrorNote';
import { Page } from '../../components/Page';
import { t } from '../../i18n';
import { useKeyring } from '../../keyring/KeyringProvider';
import { ChangePassphrase, CreateKeyring, UnlockKeyring } from './KeyringForms';
import { AccountKey, VaultKeys } from './KeyringKeys';
import { LoginImport } from './LoginImport';

export function PasswordsPage() {
  const { status, keyring, problem, retry, load } = useKeyring();
  useEffect(load, [load]);
  return (
    <Page title={t.passwords.title}>
      <p className="muted">{t.passwords.intro}</p>
      {status === 'checking' && <p role="status">{t.passwords.checking}</p>}
      {status === 'unavailable' && (
        <>
          <ErrorNote problem={problem} />
          <button type="button" onClick={retry}>
            {t.common.retry}
          </button>
        </>
      )}
      {status === 'none' && <CreateKeyring />}
      {status === 'locked' && <UnlockKeyring />}
      {status === 'unlocked' && (
        <>
          <p className="note note-ok">
            {t.passwords.unlocked}{' '}
            <button type="button" className="small-button" onClick={() => keyring.lock()}>
              {t.passwords.lock}
            </button>
          </p>
          <VaultKeys />
          <LoginImport />
          <AccountKey />
          <ChangePassphrase />
        </>
      )}
    </Page>
  );
}
