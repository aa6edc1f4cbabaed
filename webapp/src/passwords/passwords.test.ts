import { describe, expect, it } from 'vitest';
import { t } from '../i18n';
import { newVaultKey, keyBytes } from '../keyring/keys';
import { openEnvelope, sealEnvelope } from '../keyring/envelope';
import { parseCsv } from './csv';
import { generatePassword, randomIndex, type RandomSource } from './generator';
import { ImportError, importLogins, LOGIN_TEMPLATE_ID, type NewLogin, planImport } from './loginImport';
import { passwordStrength } from './strength';

describe('parseCsv', () => {
  it('reads quoted commas, doubled quotes and line breaks, with any line ending and a BOM', () => {
    const text = '\uFEFFname,note\r\n"a, b","say ""hi""\r\nsecond line"\nplain,\rlast,x';
    expect(parseCsv(text)).toEqual({
      rows: [
        { line: 1, cells: ['name', 'note'] },
        { line: 2, cells: ['a, b', 'say "hi"\r\nsecond line'] },
        { line: 4, cells: ['plain', ''] },
        { line: 5, cells: ['last', 'x'] },
      ],
    });
  });

  it('keeps the rows before a quote that never closes, and says where it opened', () => {
    expect(parseCsv('a,b\n1,"open\n2,3\n')).toEqual({ rows: [{ line: 1, cells: ['a', 'b'] }], unclosedQuoteAt: 2 });
  });
});

// A small deterministic generator, so that a failure names its case.
function prng(seed: number): () => number {
  let x = seed;
  return () => {
    x = (x * 1103515245 + 12345) % 2 ** 31;
    return x / 2 ** 31;
  };
}

describe('parseCsv on generated files', () => {
  const alphabet = ['a', 'Z', '9', ' ', ',', '"', '\r', '\n', '\r\n', '密', '🔑'];
  const needsQuotes = /[",\r\n]/;

  it('reads back every row written with RFC 4180 quoting', () => {
    for (let seed = 1; seed <= 300; seed++) {
      const random = prng(seed);
      const pick = (n: number) => Math.floor(random() * n);
      const rows = Array.from({ length: 1 + pick(5) }, () =>
        Array.from({ length: 1 + pick(4) }, () =>
          Array.from({ length: pick(6) }, () => alphabet[pick(alphabet.length)]).join(''),
        ),
      );
      const text = rows
        .map((cells) =>
          cells
            .map((c) => (needsQuotes.test(c) || c === '' || random() < 0.3 ? `"${c.replaceAll('"', '""')}"` : c))
            .join(','),
        )
        .join(random() < 0.5 ? '\r\n' : '\n');
      const parsed = parseCsv(text);
      expect({ seed, rows: parsed.rows.map((r) => r.cells) }).toEqual({ seed, rows });
      expect(parsed.unclosedQuoteAt).toBeUndefined();
    }
  });

  it('never fails on arbitrary text, and plans or refuses it cleanly', () => {
    for (let seed = 1; seed <= 300; seed++) {
      const random = prng(seed);
      const text = Array.from(
        { length: Math.floor(random() * 80) },
        () => alphabet[Math.floor(random() * alphabet.length)],
      ).join('');
      expect(() => parseCsv(text)).not.toThrow();
      try {
        planImport(`name,url,username,password\n${text}`);
      } catch (err) {
        expect(err).toBeInstanceOf(ImportError);
      }
    }
  });
});

describe('planImport', () => {
  it.each([
    ['Chromium', 'name,url,username,password,note\nMail,https://mail.example.com/login,ann,pw1,n\n'],
    [
      'Firefox',
      '"url","username","password","httpRealm","formActionOrigin","guid","timeCreated","timeLastUsed","timePasswordChanged"\n' +
        '"https://mail.example.com/login","ann","pw1",,"https://mail.example.com","{x}","1","2","3"\n',
    ],
    ['Safari', 'Title,URL,Username,Password,Notes,OTPAuth\nMail,https://mail.example.com/login,ann,pw1,n,\n'],
  ])('reads the export of %s', (_, text) => {
    const { logins, skipped } = planImport(text);
    expect(skipped).toEqual([]);
    expect(logins).toHaveLength(1);
    expect(logins[0]).toMatchObject({
      line: 2,
      url: 'https://mail.example.com/login',
      username: 'ann',
      password: 'pw1',
    });
    // Firefox writes no name: the host stands for it.
    expect(['Mail', 'mail.example.com']).toContain(logins[0]!.title);
  });

  it('skips what it cannot import, saying why', () => {
    const long = 'x'.repeat(6129);
    const text = [
      'name,url,username,password',
      'a,https://a.example,ann,pw',
      'no password,https://b.example,bob,',
      ',,,lonely',
      `long,https://c.example,cy,${long}`,
      'again,https://a.example,ann,pw',
      'stored,https://d.example,dee,pw',
      'extra,https://e.example,eve,pw,surplus',
      '',
      'ok,https://a.example,ann,other password',
    ].join('\n');
    const plan = planImport(text, [{ url: 'https://d.example', username: 'dee' }]);
    expect(plan.logins.map((l) => l.line)).toEqual([2, 10]);
    expect(plan.skipped).toEqual([
      { line: 3, reason: t.passwordImport.noPassword },
      { line: 4, reason: t.passwordImport.noTitle },
      { line: 5, reason: t.passwordImport.passwordTooLong },
      { line: 6, reason: t.passwordImport.duplicateOf(2) },
      { line: 7, reason: t.passwordImport.alreadyStored },
      { line: 8, reason: t.passwordImport.tooManyCells },
    ]);
  });

  it('takes the longest password the node accepts once sealed', () => {
    const longest = 'x'.repeat(6128);
    const { logins } = planImport(`name,password\nlongest,${longest}\n`);
    const envelope = sealEnvelope(keyBytes(newVaultKey())!, 'v', logins[0]!.password, {
      resourceId: 'r',
      fieldKey: 'password',
    });
    expect(envelope.ct.length).toBeLessThanOrEqual(8192);
  });

  it('refuses a file that is not a password export', () => {
    expect(() => planImport('')).toThrow(ImportError);
    expect(() => planImport('title,body\na,b\n')).toThrow(t.passwordImport.notAPasswordFile);
  });
});

describe('importLogins', () => {
  it('sends each login with its password sealed for the id it is created under, and reports failures', async () => {
    const key = newVaultKey();
    const plan = planImport('name,url,username,password\nA,https://a.example,ann,first secret\nB,,bob,second secret\n');
    const sent: NewLogin[] = [];
    let n = 0;
    const report = await importLogins(plan, 'vault-1', {
      seal: (vaultId, value, place) => sealEnvelope(keyBytes(key)!, vaultId, value, place),
      create: async (login) => {
        if (login.title === 'B') throw new Error('节点拒绝了');
        sent.push(login);
      },
      newId: () => `00000000-0000-4000-8000-00000000000${++n}`,
    });
    expect(report).toEqual({
      imported: 1,
      skipped: [],
      failed: [{ line: 3, title: 'B', reason: '节点拒绝了' }],
    });
    const [login] = sent;
    expect(login).toMatchObject({
      id: '00000000-0000-4000-8000-000000000001',
      templateId: LOGIN_TEMPLATE_ID,
      title: 'A',
    });
    expect(JSON.stringify(sent)).not.toContain('secret');
    const place = { resourceId: login!.id, fieldKey: 'password' };
    expect(openEnvelope(keyBytes(key)!, login!.typeData.password, place)).toBe('first secret');
  });
});

// Replays the given words, in a loop.
function scripted(words: number[]): RandomSource {
  let i = 0;
  return (out) => {
    out[0] = words[i++ % words.length]!;
  };
}

describe('generatePassword', () => {
  it('draws again instead of folding the top of the range onto low indexes', () => {
    // 2^32 = 3 * 1431655765 + 1: the single word 0xffffffff lies past the last full range of 3.
    expect(randomIndex(3, scripted([0xffffffff, 0xfffffffe]))).toBe(0xfffffffe % 3);
    expect(randomIndex(3, scripted([0xffffffff, 4]))).toBe(1);
  });

  it('gives the length asked for, from the chosen classes, with each of them present', () => {
    for (let i = 0; i < 50; i++) {
      const pw = generatePassword({ length: 4, classes: ['lower', 'digits', 'symbols', 'upper'] });
      expect(pw).toHaveLength(4);
      expect(pw).toMatch(/[a-z]/);
      expect(pw).toMatch(/[A-Z]/);
      expect(pw).toMatch(/[0-9]/);
      expect(pw).toMatch(/[^a-zA-Z0-9]/);
    }
    expect(generatePassword({ length: 20, classes: ['digits'] })).toMatch(/^\d{20}$/);
  });

  it.each([
    [{ length: 12, classes: [] }, t.passwordGenerator.noClasses],
    [{ length: 2, classes: ['lower', 'upper', 'digits'] as const }, t.passwordGenerator.tooShort(3)],
    [{ length: 8.5, classes: ['lower'] as const }, t.passwordGenerator.tooShort(1)],
  ])('refuses %j', (options, message) => {
    expect(() => generatePassword(options)).toThrow(message);
  });
});

describe('passwordStrength', () => {
  it.each([
    ['', 0],
    ['Password1', 0],
    ['aaaaaaaaaaaaaaaa', 0],
    ['abcdefgh12345678', 1],
    ['k3v9q', 0],
    ['correct horse', 3],
    ['Tr0ub4dor&3x', 3],
    ['xK#9vL!2qR@7mZ$4', 4],
  ])('rates %j at %i', (pw, level) => {
    expect(passwordStrength(pw).level).toBe(level);
  });
});
