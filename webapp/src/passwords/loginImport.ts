// The import of a browser's password export into login resources. Every password is sealed in
// the browser before its resource is sent; the node never sees one in the clear.
import { t } from '../i18n';
import { randomUuid, utf8 } from '../keyring/bytes';
import type { Envelope, Place } from '../keyring/envelope';
import { parseCsv } from './csv';

export const LOGIN_TEMPLATE_ID = '00000000-0000-4000-9000-000000000010';

// A password whose sealed form the node would refuse: `ct` holds the bytes and a 16-byte tag in
// base64 and may be at most 8192 characters.
const MAX_PASSWORD_BYTES = (8192 / 4) * 3 - 16;

export interface LoginDraft {
  line: number;
  title: string;
  url: string;
  username: string;
  password: string;
  notes: string;
}

export interface Skipped {
  line: number;
  reason: string;
}

export interface ImportPlan {
  logins: LoginDraft[];
  skipped: Skipped[];
}

// A login already stored, so that importing the same file twice adds nothing.
export interface KnownLogin {
  url: string;
  username: string;
}

export class ImportError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ImportError';
  }
}

type Column = 'title' | 'url' | 'username' | 'password' | 'notes';

// Header names as Chromium-based browsers, Firefox and Safari write them.
const HEADER_NAMES: Record<string, Column> = {
  name: 'title',
  title: 'title',
  url: 'url',
  login_uri: 'url',
  username: 'username',
  login_username: 'username',
  password: 'password',
  login_password: 'password',
  note: 'notes',
  notes: 'notes',
};

function columnsOf(header: string[]): Partial<Record<Column, number>> {
  const columns: Partial<Record<Column, number>> = {};
  header.forEach((name, i) => {
    const column = HEADER_NAMES[name.trim().toLowerCase()];
    if (column !== undefined && columns[column] === undefined) columns[column] = i;
  });
  return columns;
}

function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return '';
  }
}

function sameLogin(a: KnownLogin, b: KnownLogin): boolean {
  return a.url === b.url && a.username === b.username;
}

// Reads an export into the logins it would create and the rows it would skip, with the reason.
export function planImport(text: string, known: readonly KnownLogin[] = []): ImportPlan {
  const { rows, unclosedQuoteAt } = parseCsv(text);
  const [header, ...body] = rows;
  if (header === undefined) throw new ImportError(t.passwordImport.empty);
  const columns = columnsOf(header.cells);
  if (columns.password === undefined || (columns.url === undefined && columns.title === undefined)) {
    throw new ImportError(t.passwordImport.notAPasswordFile);
  }

  const logins: LoginDraft[] = [];
  const skipped: Skipped[] = [];
  const cell = (cells: string[], column: Column) => {
    const i = columns[column];
    return i === undefined ? '' : (cells[i] ?? '');
  };
  for (const { line, cells } of body) {
    if (cells.every((c) => c.trim() === '')) continue;
    if (cells.length > header.cells.length) {
      skipped.push({ line, reason: t.passwordImport.tooManyCells });
      continue;
    }
    const url = cell(cells, 'url').trim();
    const username = cell(cells, 'username').trim();
    const password = cell(cells, 'password');
    const title = cell(cells, 'title').trim() || hostOf(url) || url || username;
    const draft = { line, title, url, username, password, notes: cell(cells, 'notes') };
    let reason: string | undefined;
    if (password === '') reason = t.passwordImport.noPassword;
    else if (title === '') reason = t.passwordImport.noTitle;
    else if (utf8(password).length > MAX_PASSWORD_BYTES) reason = t.passwordImport.passwordTooLong;
    else if (known.some((k) => sameLogin(k, draft))) reason = t.passwordImport.alreadyStored;
    else {
      const earlier = logins.find((l) => sameLogin(l, draft) && l.password === password);
      if (earlier) reason = t.passwordImport.duplicateOf(earlier.line);
    }
    if (reason === undefined) logins.push(draft);
    else skipped.push({ line, reason });
  }
  if (unclosedQuoteAt !== undefined) {
    skipped.push({ line: unclosedQuoteAt, reason: t.passwordImport.unclosedQuote(unclosedQuoteAt) });
  }
  return { logins, skipped };
}

// The body of POST /api/resources for one login.
export interface NewLogin {
  id: string;
  title: string;
  templateId: string;
  description: string;
  visibility: 'private';
  tags: string[];
  typeData: { url: string; username: string; password: Envelope; notes: string };
}

export interface ImportDeps {
  seal(vaultId: string, value: string, place: Place): Envelope;
  create(login: NewLogin): Promise<void>;
  newId?: () => string;
}

export interface ImportReport {
  imported: number;
  skipped: Skipped[];
  failed: { line: number; title: string; reason: string }[];
}

function reasonOf(err: unknown): string {
  return err instanceof Error && err.message !== '' ? err.message : t.passwordImport.unreadable;
}

// Creates the planned logins one after another, sealing each password under `vaultId` for the
// id the resource is created with. A login that fails is reported and the others go on.
export async function importLogins(
  plan: ImportPlan,
  vaultId: string,
  deps: ImportDeps,
  onProgress?: (done: number) => void,
): Promise<ImportReport> {
  const newId = deps.newId ?? randomUuid;
  const report: ImportReport = { imported: 0, skipped: [...plan.skipped], failed: [] };
  let done = 0;
  for (const login of plan.logins) {
    try {
      const id = newId();
      const password = deps.seal(vaultId, login.password, { resourceId: id, fieldKey: 'password' });
      await deps.create({
        id,
        title: login.title,
        templateId: LOGIN_TEMPLATE_ID,
        description: '',
        visibility: 'private',
        tags: [],
        typeData: { url: login.url, username: login.username, password, notes: login.notes },
      });
      report.imported++;
    } catch (err) {
      report.failed.push({ line: login.line, title: login.title, reason: reasonOf(err) });
    }
    onProgress?.(++done);
  }
  return report;
}
