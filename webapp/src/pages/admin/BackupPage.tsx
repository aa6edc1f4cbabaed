// Backups for administrators: downloading the whole node as a passphrase-sealed file, and
// automatic daily backups into a folder outside the data directory.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import {
  backupQueries,
  downloadBackup,
  happened,
  useDisableAutoBackup,
  useEnableAutoBackup,
  useRunAutoBackup,
  useSetBackupKeep,
  useVerifyAutoBackup,
  type AutoBackupStatus,
} from '../../api/backup';
import { describeError } from '../../api/errors';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { TextField } from '../../components/Field';
import { Page } from '../../components/Page';
import { QueryStatus } from '../../components/QueryStatus';
import { t } from '../../i18n';
import { charCount, formatBytes, formatTime } from '../../lib/text';

const MIN_PASSPHRASE = 10;

// The field errors of a passphrase typed twice, or none when it may be sent.
function passphraseErrors(first: string, again: string): { first?: string; again?: string } {
  if (charCount(first) < MIN_PASSPHRASE) return { first: t.backup.passphraseShort };
  if (first !== again) return { again: t.backup.passphraseDiffers };
  return {};
}

// A passphrase typed twice: its two fields, their errors, and the check before sending.
function usePassphrasePair() {
  const [first, setFirst] = useState('');
  const [again, setAgain] = useState('');
  const [errors, setErrors] = useState<{ first?: string; again?: string }>({});
  const fields = (
    <>
      <TextField
        label={t.backup.passphrase}
        hint={t.backup.passphraseHint}
        type="password"
        autoComplete="new-password"
        value={first}
        error={errors.first}
        onChange={(e) => {
          setFirst(e.target.value);
          setErrors({});
        }}
      />
      <TextField
        label={t.backup.passphraseAgain}
        type="password"
        autoComplete="new-password"
        value={again}
        error={errors.again}
        onChange={(e) => {
          setAgain(e.target.value);
          setErrors({});
        }}
      />
    </>
  );
  return {
    value: first,
    fields,
    // Whether it may be sent; shows what is wrong otherwise.
    check() {
      const found = passphraseErrors(first, again);
      setErrors(found);
      return !found.first && !found.again;
    },
    reset() {
      setFirst('');
      setAgain('');
    },
  };
}

// Hands a downloaded file to the browser as a saved file.
function saveFile(name: string, blob: Blob) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

function DownloadForm() {
  const passphrase = usePassphrasePair();
  const [received, setReceived] = useState<number | undefined>(undefined);
  const [done, setDone] = useState<string | undefined>(undefined);
  const [failure, setFailure] = useState<unknown>(undefined);
  const busy = received !== undefined;
  return (
    <form
      className="form-narrow"
      noValidate
      aria-labelledby="backup-download"
      onSubmit={(e) => {
        e.preventDefault();
        if (!passphrase.check()) return;
        setDone(undefined);
        setFailure(undefined);
        setReceived(0);
        downloadBackup(passphrase.value, setReceived)
          .then(({ name, blob }) => {
            saveFile(name, blob);
            setDone(t.backup.downloaded(name, formatBytes(blob.size)));
            passphrase.reset();
          })
          .catch(setFailure)
          .finally(() => setReceived(undefined));
      }}
    >
      <h2 id="backup-download">{t.backup.downloadTitle}</h2>
      <p className="muted small">{t.backup.downloadIntro}</p>
      {passphrase.fields}
      {busy && (
        <p role="status" className="note" aria-live="polite">
          {t.backup.received(formatBytes(received))}
        </p>
      )}
      {failure !== undefined && <ErrorNote problem={describeError(failure)} />}
      <StatusNote text={done} />
      <div className="form-actions">
        <button type="submit" className="primary" disabled={busy}>
          {busy ? t.backup.downloading : t.backup.download}
        </button>
      </div>
    </form>
  );
}

function when(time: string | undefined): string {
  return time && happened(time) ? formatTime(time) : t.backup.never;
}

function AutoFacts({ s }: { s: AutoBackupStatus }) {
  const v = s.verification;
  return (
    <dl className="facts" aria-label={t.backup.autoTitle}>
      <dt>{t.backup.state}</dt>
      <dd>{s.enabled ? t.backup.on : t.backup.off}</dd>
      {s.dir && (
        <>
          <dt>{t.backup.folder}</dt>
          <dd>
            <code className="break">{s.dir}</code>
          </dd>
        </>
      )}
      <dt>{t.backup.keep}</dt>
      <dd>{s.keep}</dd>
      <dt>{t.backup.lastAttempt}</dt>
      <dd>{when(s.lastAttempt)}</dd>
      <dt>{t.backup.lastSuccess}</dt>
      <dd>{when(s.lastSuccess)}</dd>
      {s.lastFile && (
        <>
          <dt>{t.backup.lastFile}</dt>
          <dd>
            <code className="break">{s.lastFile}</code>
          </dd>
          <dt>{t.backup.lastBytes}</dt>
          <dd>{formatBytes(s.lastBytes ?? 0)}</dd>
        </>
      )}
      {s.lastError && (
        <>
          <dt>{t.backup.lastError}</dt>
          <dd className="field-error">{s.lastError}</dd>
        </>
      )}
      {s.nextRun && (
        <>
          <dt>{t.backup.nextRun}</dt>
          <dd>{formatTime(s.nextRun)}</dd>
        </>
      )}
      {s.keyFile && (
        <>
          <dt>{t.backup.keyFile}</dt>
          <dd>
            <code className="break">{s.keyFile}</code>
          </dd>
        </>
      )}
      {s.lastFile && (
        <>
          <dt>{t.backup.verification}</dt>
          <dd>
            {!v
              ? t.backup.notVerified
              : v.ok
                ? t.backup.verifiedOk(formatTime(v.at), v.files)
                : t.backup.verifiedBad(formatTime(v.at), v.error ?? '')}
          </dd>
        </>
      )}
    </dl>
  );
}

function keepValid(text: string): boolean {
  const n = Number(text);
  return /^\d+$/.test(text.trim()) && n >= 1 && n <= 365;
}

function EnableForm({ s }: { s: AutoBackupStatus }) {
  const [dir, setDir] = useState(s.dir);
  const [keep, setKeep] = useState(String(s.keep));
  const passphrase = usePassphrasePair();
  const [errors, setErrors] = useState<{ dir?: string; keep?: string }>({});
  const enable = useEnableAutoBackup({ onSuccess: () => passphrase.reset() });
  return (
    <form
      className="form-narrow"
      noValidate
      aria-labelledby="backup-enable"
      onSubmit={(e) => {
        e.preventDefault();
        const found = {
          dir: dir.trim() === '' ? t.backup.folderRequired : undefined,
          keep: keepValid(keep) ? undefined : t.backup.keepInvalid,
        };
        setErrors(found);
        const sendable = passphrase.check();
        if (found.dir || found.keep || !sendable) return;
        enable.mutate({ dir: dir.trim(), keep: Number(keep), passphrase: passphrase.value });
      }}
    >
      <h2 id="backup-enable">{s.recipient ? t.backup.switchOnAgain : t.backup.enable}</h2>
      <TextField
        label={t.backup.folder}
        hint={t.backup.folderHint}
        value={dir}
        error={errors.dir}
        spellCheck={false}
        autoCapitalize="none"
        onChange={(e) => {
          setDir(e.target.value);
          setErrors({});
        }}
      />
      {s.suggestions.length > 0 && (
        <fieldset className="chips">
          <legend className="small muted">{t.backup.suggestions}</legend>
          {s.suggestions.map((f) => (
            <button key={f} type="button" className="chip link" onClick={() => setDir(f)}>
              {f}
            </button>
          ))}
        </fieldset>
      )}
      <TextField
        label={t.backup.keep}
        hint={t.backup.keepHint}
        inputMode="numeric"
        value={keep}
        error={errors.keep}
        onChange={(e) => {
          setKeep(e.target.value);
          setErrors({});
        }}
      />
      {passphrase.fields}
      {enable.isPending && (
        <p role="status" className="note">
          {t.backup.enabling}
        </p>
      )}
      {enable.isError && <ErrorNote problem={describeError(enable.error)} />}
      <div className="form-actions">
        <button type="submit" className="primary" disabled={enable.isPending}>
          {enable.isPending ? t.backup.enabling : t.backup.enable}
        </button>
      </div>
    </form>
  );
}

function EnabledControls({ s }: { s: AutoBackupStatus }) {
  const [keep, setKeep] = useState(String(s.keep));
  const [keepError, setKeepError] = useState<string | undefined>(undefined);
  const [passphrase, setPassphrase] = useState('');
  const [said, setSaid] = useState<string | undefined>(undefined);
  const run = useRunAutoBackup({
    onSuccess: (st) => setSaid(st.lastError ? t.backup.runFailed : t.backup.ran),
  });
  const saveKeep = useSetBackupKeep({ onSuccess: () => setSaid(t.backup.keepSaved) });
  const disable = useDisableAutoBackup();
  const verify = useVerifyAutoBackup({ onSuccess: () => setPassphrase('') });
  const failed = [run, saveKeep, disable].find((m) => m.isError)?.error;
  return (
    <>
      <div className="form-actions">
        <button type="button" className="primary" disabled={run.isPending} onClick={() => run.mutate()}>
          {run.isPending ? t.backup.running : t.backup.runNow}
        </button>
        <button type="button" disabled={disable.isPending} onClick={() => disable.mutate()}>
          {t.backup.disable}
        </button>
      </div>
      {failed && <ErrorNote problem={describeError(failed)} />}
      <StatusNote text={said} />
      <form
        className="form-narrow"
        noValidate
        aria-label={t.backup.keep}
        onSubmit={(e) => {
          e.preventDefault();
          if (!keepValid(keep)) return setKeepError(t.backup.keepInvalid);
          saveKeep.mutate(Number(keep));
        }}
      >
        <TextField
          label={t.backup.keep}
          hint={t.backup.keepHint}
          inputMode="numeric"
          value={keep}
          error={keepError}
          onChange={(e) => {
            setKeep(e.target.value);
            setKeepError(undefined);
          }}
        />
        <div className="form-actions">
          <button type="submit" disabled={saveKeep.isPending}>
            {t.backup.saveKeep}
          </button>
        </div>
      </form>
      {s.lastFile && (
        <form
          className="form-narrow"
          noValidate
          aria-labelledby="backup-verify"
          onSubmit={(e) => {
            e.preventDefault();
            verify.mutate(passphrase);
          }}
        >
          <h2 id="backup-verify">{t.backup.verifyTitle}</h2>
          <p className="muted small">{t.backup.verifyIntro}</p>
          <TextField
            label={t.backup.passphrase}
            type="password"
            autoComplete="current-password"
            value={passphrase}
            onChange={(e) => setPassphrase(e.target.value)}
          />
          {verify.isError && <ErrorNote problem={describeError(verify.error)} />}
          <div className="form-actions">
            <button type="submit" disabled={verify.isPending}>
              {verify.isPending ? t.backup.verifying : t.backup.verify}
            </button>
          </div>
        </form>
      )}
    </>
  );
}

function AutoSection() {
  const status = useQuery(backupQueries.auto());
  const s = status.data;
  return (
    <section aria-labelledby="backup-auto">
      <h2 id="backup-auto">{t.backup.autoTitle}</h2>
      <p className="muted small">{t.backup.autoIntro}</p>
      <QueryStatus query={status} />
      {s && (
        <>
          <AutoFacts s={s} />
          {s.enabled ? <EnabledControls s={s} /> : <EnableForm s={s} />}
        </>
      )}
    </section>
  );
}

export function BackupPage() {
  return (
    <Page title={t.backup.title}>
      <DownloadForm />
      <AutoSection />
    </Page>
  );
}
