// Runs the keyring's Argon2id derivation and its envelope sealing in headless Chromium (the web
// app's own code, bundled by run.sh) beside native baselines: Debian's `argon2` command with
// the same parameters (the derived keys must match), and OpenSSL's AES-256-GCM through Node's
// crypto for the envelopes. Prints medians and ratios browser/native.
//   node bench/keyring/bench.mjs path/to/bench.js
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createCipheriv, createDecipheriv, randomBytes } from 'node:crypto';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const { launchBrowser } = await import(resolve(here, '../../webapp/e2e/harness.mjs'));
const script = process.argv[2];
assert.ok(script, 'usage: bench.mjs path/to/bench.js');
const RUNS = Number(process.env.RUNS ?? 5);
const ENVELOPES = Number(process.env.ENVELOPES ?? 1000);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;
const passphrase = 'correct horse battery staple';
// `argon2` takes the salt as a text argument: a printable one, given to both sides.
const textSalt = Buffer.from('tarnwick-bench-salt', 'utf8');
const browserKdf = { alg: 'argon2id', salt: textSalt.toString('base64'), m: 65536, t: 3, p: 1 };

const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto('about:blank');
  await page.addScriptTag({ path: script });

  const derive = [];
  let browserKey = '';
  for (let i = 0; i < RUNS; i++) {
    const r = await page.evaluate(([p, k]) => window.keyringBench.derive(p, k), [passphrase, browserKdf]);
    derive.push(r.ms);
    browserKey = Buffer.from(r.key).toString('hex');
  }

  const cli = [];
  let cliKey = '';
  for (let i = 0; i < RUNS; i++) {
    const start = process.hrtime.bigint();
    const out = spawnSync('argon2', [textSalt.toString('utf8'), '-id', '-t', '3', '-m', '16', '-p', '1', '-l', '32', '-r'], {
      input: passphrase,
      encoding: 'utf8',
    });
    cli.push(Number(process.hrtime.bigint() - start) / 1e6);
    assert.equal(out.status, 0, out.stderr);
    cliKey = out.stdout.trim();
  }
  assert.equal(browserKey, cliKey, 'the browser and the argon2 command derived different keys');

  const key = randomBytes(32);
  const seal = [];
  const open = [];
  for (let i = 0; i < RUNS; i++) {
    const r = await page.evaluate(([k, n]) => window.keyringBench.envelopes(k, n), [Array.from(key), ENVELOPES]);
    seal.push(r.sealMs);
    open.push(r.openMs);
  }

  // The same work natively: AES-256-GCM with a 12-byte nonce and the envelope's kind of
  // authenticated data, base64 in and out.
  const nseal = [];
  const nopen = [];
  for (let i = 0; i < RUNS; i++) {
    const sealed = [];
    let t0 = process.hrtime.bigint();
    for (let j = 0; j < ENVELOPES; j++) {
      const iv = randomBytes(12);
      const c = createCipheriv('aes-256-gcm', key, iv);
      c.setAAD(Buffer.from(JSON.stringify(['tw-password-v3', 'vault', `r${j}`, 'password', '2026-01-01T00:00:00Z'])));
      const ct = Buffer.concat([c.update(`password-${j}`, 'utf8'), c.final(), c.getAuthTag()]);
      sealed.push({ iv: iv.toString('base64'), ct: ct.toString('base64') });
    }
    nseal.push(Number(process.hrtime.bigint() - t0) / 1e6);
    t0 = process.hrtime.bigint();
    for (let j = 0; j < ENVELOPES; j++) {
      const ct = Buffer.from(sealed[j].ct, 'base64');
      const d = createDecipheriv('aes-256-gcm', key, Buffer.from(sealed[j].iv, 'base64'));
      d.setAAD(Buffer.from(JSON.stringify(['tw-password-v3', 'vault', `r${j}`, 'password', '2026-01-01T00:00:00Z'])));
      d.setAuthTag(ct.subarray(ct.length - 16));
      assert.equal(Buffer.concat([d.update(ct.subarray(0, ct.length - 16)), d.final()]).toString(), `password-${j}`);
    }
    nopen.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }

  const row = (name, b, n) =>
    console.log(`${name.padEnd(34)} browser ${fmt(median(b)).padStart(10)}   native ${fmt(median(n)).padStart(10)}   ratio ${(median(b) / median(n)).toFixed(2)}`);
  console.log(`medians of ${RUNS} runs; Argon2id m=65536 KiB t=3 p=1 (keys match)`);
  row('unlock (Argon2id derivation)', derive, cli);
  row(`seal ${ENVELOPES} envelopes`, seal, nseal);
  row(`open ${ENVELOPES} envelopes`, open, nopen);
} finally {
  await browser.close();
}
