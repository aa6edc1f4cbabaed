// Import of a browser's password export: a preview of what will be created and skipped, then
// the logins, each password sealed here before its resource goes to the node.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { api } from '../../api/client';
import type { Problem } from '../../api/errors';
import { listResources, type Resource, resourceKeys } from '../../api/resources';
import { vaultsQuery } from '../../api/vaults';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { t } from '../../i18n';
import { keyringProblem, useKeyring } from '../../keyring/KeyringProvider';
import {
  type ImportPlan,
  type ImportReport,
  importLogins,
  type KnownLogin,
  LOGIN_TEMPLATE_ID,
  planImport,
} from '../../passwords/loginImport';

const PAGE = 200;

// Every stored login's address and user name, page by page until a page is short.
async function knownLogins(): Promise<KnownLogin[]> {
  const known: KnownLogin[] = [];
  const seen = new Set<string>();
  for (let offset = 0; ; offset += PAGE) {
    const page: Resource[] = await listResources({ templateId: LOGIN_TEMPLATE_ID, limit: PAGE, offset });
    const fresh = page.filter((r) => !seen.has(r.id));
    for (const r of fresh) {
      seen.add(r.id);
      const data = r.typeData ?? {};
      known.push({ url: String(data.url ?? ''), username: String(data.username ?? '') });
    }
    if (page.length < PAGE || fresh.length === 0) return known;
  }
}

function Preview({ plan }: { plan: ImportPlan }) {
  return (
    <>
      <p>{t.passwords.preview(plan.logins.length, plan.skipped.length)}</p>
      {plan.logins.length > 0 && (
        <table className="table">
          <caption>{t.passwords.previewLogins}</caption>
          <thead>
            <tr>
              <th scope="col">{t.passwords.line}</th>
              <th scope="col">{t.passwords.titleColumn}</th>
              <th scope="col">{t.passwords.urlColumn}</th>
              <th scope="col">{t.passwords.usernameColumn}</th>
            </tr>
          </thead>
          <tbody>
            {plan.logins.map((l) => (
              <tr key={l.line}>
                <td data-label={t.passwords.line}>{l.line}</td>
                <th scope="row" data-label={t.passwords.titleColumn}>
                  {l.title}
                </th>
                <td data-label={t.passwords.urlColumn} className="break">
                  {l.url}
                </td>
                <td data-label={t.passwords.usernameColumn}>{l.username}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <Skipped caption={t.passwords.previewSkipped} rows={plan.skipped} />
    </>
  );
}

function Skipped({ caption, rows }: { caption: string; rows: { line: number; reason: string }[] }) {
  if (rows.length === 0) return null;
  return (
    <table className="table">
      <caption>{caption}</caption>
      <thead>
        <tr>
          <th scope="col">{t.passwords.line}</th>
          <th scope="col">{t.passwords.reason}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => (
          <tr key={`${r.line}-${r.reason}`}>
            <th scope="row" data-label={t.passwords.line}>
              {r.line}
            </th>
            <td data-label={t.passwords.reason}>{r.reason}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function LoginImport() {
  const { keyring } = useKeyring();
  const client = useQueryClient();
  const vaults = useQuery(vaultsQuery);
  const target = vaults.data?.find((v) => v.isDefault && !v.deletedAt);
  const [plan, setPlan] = useState<ImportPlan | undefined>(undefined);
  const [problem, setProblem] = useState<Problem | undefined>(undefined);
  const [progress, setProgress] = useState(0);
  const [report, setReport] = useState<ImportReport | undefined>(undefined);

  const read = useMutation({
    mutationFn: async (file: File) => planImport(await file.text(), await knownLogins()),
    onMutate: () => {
      setPlan(undefined);
      setReport(undefined);
      setProblem(undefined);
    },
    onSuccess: setPlan,
    onError: (err) => setProblem(keyringProblem(err)),
  });
  const run = useMutation({
    mutationFn: (p: { plan: ImportPlan; vaultId: string }) =>
      importLogins(
        p.plan,
        p.vaultId,
        {
          seal: (vaultId, value, place) => keyring.sealPassword(vaultId, value, place),
          create: (login) => api.post<void>('/api/resources', login),
        },
        setProgress,
      ),
    onMutate: () => setProgress(0),
    onSuccess: (r) => {
      setPlan(undefined);
      setReport(r);
    },
    onSettled: () => client.invalidateQueries({ queryKey: resourceKeys.all }),
    onError: (err) => setProblem(keyringProblem(err)),
  });

  const hasKey = target !== undefined && keyring.isOpen && keyring.hasVaultKey(target.id);
  return (
    <section aria-labelledby="login-import">
      <h2 id="login-import">{t.passwords.importTitle}</h2>
      <p className="muted">{t.passwords.importIntro}</p>
      {target && <p>{t.passwords.importTarget(target.name)}</p>}
      {target && !hasKey && <p className="note note-warn">{t.passwords.importNeedsKey}</p>}
      <ErrorNote problem={problem} />
      <StatusNote
        text={
          run.isPending
            ? t.passwords.importing(progress, run.variables.plan.logins.length)
            : report && t.passwords.importDone(report.imported, report.skipped.length, report.failed.length)
        }
      />
      <label className="field">
        <span>{t.passwords.importFile}</span>
        <input
          type="file"
          accept=".csv,text/csv"
          disabled={!hasKey || run.isPending}
          onChange={(e) => {
            const file = e.target.files?.[0];
            if (file) read.mutate(file);
          }}
        />
      </label>
      {plan && <Preview plan={plan} />}
      {plan && target && plan.logins.length > 0 && (
        <button
          type="button"
          className="primary"
          disabled={run.isPending}
          onClick={() => run.mutate({ plan, vaultId: target.id })}
        >
          {t.passwords.importRun(plan.logins.length)}
        </button>
      )}
      {report && (
        <>
          <Skipped caption={t.passwords.previewSkipped} rows={report.skipped} />
          <Skipped
            caption={t.passwords.importFailed}
            rows={report.failed.map((f) => ({ line: f.line, reason: `${f.title}：${f.reason}` }))}
          />
        </>
      )}
    </section>
  );
}
