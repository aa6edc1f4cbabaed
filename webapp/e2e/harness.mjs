// Browser tests drive the real node executable with Debian's Chromium. This module starts a node
// on a fresh data directory and a free loopback port, waits until it says it is ready, and stops
// it again; it also launches the browser and watches every page it opens for console errors: a
// test of a file that uses `withNodeAndBrowser` fails on any console error or uncaught page error
// that it did not declare (`allowHttpNotes`).
import { spawn } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { mkdtemp, rm, mkdir } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';
import { chromium } from 'playwright-core';

export const CHROMIUM_PATH = '/usr/bin/chromium';

// Playwright adds --headless for `headless: true` and starts every launch on a fresh temporary
// --user-data-dir of its own, removed again on close.
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const READY = /node ready — open (http:\/\/\S+) in a browser/;
const START_TIMEOUT_MS = 60_000;
const STOP_TIMEOUT_MS = 10_000;

// The node's own settings: a developer's shell must not leak them into a test node.
const NODE_SETTINGS = [
  'DATABASE_URL',
  'JWT_SECRET',
  'ENCRYPTION_KEY',
  'FILE_STORAGE_PATH',
  'DEVICE_KEY_PATH',
  'NODE_DATA_DIR',
  'PORT',
  'NODE_ROLE',
  'NODE_AUTH_MODE',
  'COORDINATOR_URL',
  'SERVER_NAME',
  'BIND_ADDR',
  'SECURE_COOKIES',
  'STORAGE_BACKEND',
  'S3_ENDPOINT',
  'S3_REGION',
  'S3_BUCKET',
  'S3_ACCESS_KEY',
  'S3_SECRET_KEY',
  'S3_USE_SSL',
  'S3_PATH_STYLE',
  'NODE_DESKTOP',
  'NODE_MANAGED',
  'NODE_OPEN_BROWSER',
];

// Sanitizer reports in the node's output fail the run even when the page looked right.
const SANITIZER_REPORT = /ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:/;

/** The node executable named by TW_NODE_BIN; throws a message that says what to do otherwise. */
export function nodeBinary() {
  const bin = process.env.TW_NODE_BIN;
  if (!bin) {
    throw new Error(
      'TW_NODE_BIN is not set: build the node first and point TW_NODE_BIN at the executable, ' +
        'e.g. TW_NODE_BIN=$PWD/../build/asan/bin/node npm run e2e',
    );
  }
  const path = resolve(bin);
  try {
    accessSync(path, constants.X_OK);
  } catch {
    throw new Error(`TW_NODE_BIN=${bin}: no executable at ${path}; build the node first`);
  }
  return path;
}

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export function freePort() {
  return new Promise((resolvePort, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const addr = srv.address();
      const port = typeof addr === 'object' && addr ? addr.port : 0;
      srv.close(() => resolvePort(port));
    });
  });
}

/**
 * @typedef {object} RunningNode
 * @property {string} url        the address the node announced, e.g. http://127.0.0.1:41234
 * @property {string} dataDir    its data directory (removed by stop)
 * @property {() => string} output  everything it wrote so far, stdout and stderr interleaved
 * @property {() => Promise<void>} stop  ends it; throws when its output holds a sanitizer report
 */

/**
 * Starts the node on a new temporary data directory and resolves once it is ready.
 * @param {{ env?: Record<string, string> }} [options] extra environment for the node
 * @returns {Promise<RunningNode>}
 */
export async function startNode(options = {}) {
  const bin = nodeBinary();
  const root = await mkdtemp(join(tmpdir(), 'tw-e2e-'));
  const dataDir = join(root, 'data');
  await mkdir(dataDir);
  const port = await freePort();

  /** @type {Record<string, string | undefined>} */
  const env = { ...process.env };
  for (const name of NODE_SETTINGS) delete env[name];
  Object.assign(env, {
    NODE_DATA_DIR: dataDir,
    PORT: String(port),
    NODE_OPEN_BROWSER: 'false',
    ...options.env,
  });

  // The working directory is the scratch root, so no .env file of the checkout is read.
  const child = spawn(bin, [], { cwd: root, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const killOnExit = () => child.kill('SIGKILL');
  process.on('exit', killOnExit);

  let log = '';
  let stderrLine = '';
  const verbose = process.env.TW_E2E_VERBOSE === '1';
  /** @type {Promise<{ code: number | null, signal: NodeJS.Signals | null }>} */
  const exited = new Promise((done) => {
    child.on('exit', (code, signal) => done({ code, signal }));
  });

  const url = await new Promise((ready, fail) => {
    const timer = setTimeout(() => {
      fail(new Error(`node did not report ready within ${START_TIMEOUT_MS} ms; output:\n${log}`));
    }, START_TIMEOUT_MS);
    child.stdout.setEncoding('utf8').on('data', (chunk) => {
      log += chunk;
      if (verbose) process.stderr.write(chunk);
    });
    child.stderr.setEncoding('utf8').on('data', (chunk) => {
      log += chunk;
      if (verbose) process.stderr.write(chunk);
      stderrLine += chunk;
      const lines = stderrLine.split('\n');
      stderrLine = lines.pop() ?? '';
      for (const line of lines) {
        const m = READY.exec(line);
        if (m) {
          clearTimeout(timer);
          ready(m[1]);
        }
      }
    });
    child.on('error', (err) => {
      clearTimeout(timer);
      fail(new Error(`cannot start ${bin}: ${err.message}`));
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      fail(new Error(`node exited (${signal ?? code}) before it was ready; output:\n${log}`));
    });
  }).catch(async (err) => {
    child.kill('SIGKILL');
    process.off('exit', killOnExit);
    await rm(root, { recursive: true, force: true });
    throw err;
  });

  let stopped = false;
  return {
    url,
    dataDir,
    output: () => log,
    async stop() {
      if (stopped) return;
      stopped = true;
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
        await exited;
        clearTimeout(timer);
      }
      process.off('exit', killOnExit);
      await rm(root, { recursive: true, force: true });
      if (SANITIZER_REPORT.test(log)) throw new Error(`node reported a sanitizer error:\n${log}`);
    },
  };
}

// WebGL without a GPU: SwiftShader, asked for by name rather than left to a fallback.
const WEBGL_ARGS = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'];

/**
 * Debian's Chromium, headless, on a fresh profile. TW_E2E_CPU_SLOWDOWN=N runs every page's
 * scripts N times slower, to bring out waits that only hold on a fast machine.
 * @param {{ webgl?: boolean, env?: Record<string, string> }} [options] draw WebGL in software (the
 *   3D viewer); extra environment for the browser
 */
export async function launchBrowser(options = {}) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    env: options.env ? { ...process.env, ...options.env } : undefined,
    args: options.webgl ? [...CHROMIUM_ARGS.filter((a) => a !== '--disable-gpu'), ...WEBGL_ARGS] : CHROMIUM_ARGS,
  });
  // Every page of every context is watched from its start.
  const plainContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await plainContext(options);
    context.on('page', (page) => void watchConsole(page));
    return context;
  };
  const rate = Number(process.env.TW_E2E_CPU_SLOWDOWN ?? '');
  if (rate > 1) {
    const newContext = browser.newContext.bind(browser);
    /** @param {import('playwright-core').Page} page */
    const slow = async (page) => {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Emulation.setCPUThrottlingRate', { rate });
    };
    browser.newContext = async (options) => {
      const context = await newContext(options);
      const newPage = context.newPage.bind(context);
      context.newPage = async () => {
        const page = await newPage();
        await slow(page);
        return page;
      };
      return context;
    };
    browser.newPage = async (options) => {
      const context = await browser.newContext(options);
      const page = await context.newPage();
      page.on('close', () => void context.close());
      return page;
    };
  }
  return browser;
}

/**
 * Starts one node and one browser before the tests of the calling file and ends both after them.
 * `setup` runs once both are up (a second `before` hook of the file would not wait for them).
 * @param {{ env?: Record<string, string>, webgl?: boolean, browserEnv?: Record<string, string>, setup?: (node: RunningNode) => Promise<void> }} [options]
 *   extra environment for the node, a browser that draws WebGL, extra environment for the browser,
 *   and what to prepare on it
 * @returns {() => { node: RunningNode, browser: import('playwright-core').Browser }} for use
 *   inside a test, once both are up
 */
export function withNodeAndBrowser(options = {}) {
  /** @type {RunningNode | undefined} */
  let node;
  /** @type {import('playwright-core').Browser | undefined} */
  let browser;
  before(async () => {
    node = await startNode({ env: options.env });
    browser = await launchBrowser({ webgl: options.webgl, env: options.browserEnv });
    await options.setup?.(node);
  });
  afterEach(() => {
    const pages = [...watched.entries()];
    watched.clear();
    const unexpected = pages.flatMap(([page, errors]) =>
      unexpectedEntries(errors, [SESSION_CHECK, ...(allowances.get(errors) ?? [])]).map((e) => ({
        page: page.url(),
        ...e,
      })),
    );
    assert.deepEqual(unexpected, [], 'console errors or uncaught page errors');
  });
  after(async () => {
    await browser?.close();
    await node?.stop();
  });
  return () => {
    if (!node || !browser) throw new Error('the node or the browser did not start');
    return { node, browser };
  };
}

/**
 * @typedef {object} ConsoleEntry
 * @property {string} text
 * @property {string} url   the script or resource it is about, when the browser says
 */

/** @typedef {[number, string]} HttpNote  status and path of an answer the page expects */

// Pages watched since the last test ended, with their entries; what each test allows of them.
/** @type {Map<import('playwright-core').Page, ConsoleEntry[]>} */
const watched = new Map();
/** @type {WeakMap<ConsoleEntry[], HttpNote[]>} */
const allowances = new WeakMap();

// A page that starts with nobody signed in asks who is, and the node answers 401.
/** @type {HttpNote} */
const SESSION_CHECK = [401, '/api/auth/me'];

/**
 * The page's console errors and uncaught exceptions since it opened (pages of `launchBrowser`)
 * or from now on (others).
 * @param {import('playwright-core').Page} page
 * @returns {ConsoleEntry[]}
 */
export function watchConsole(page) {
  const known = watched.get(page);
  if (known) return known;
  /** @type {ConsoleEntry[]} */
  const errors = [];
  watched.set(page, errors);
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push({ text: msg.text(), url: msg.location().url });
  });
  page.on('pageerror', (err) => errors.push({ text: String(err), url: '' }));
  return errors;
}

/**
 * Declares answers that the test expects to fail, so that Chromium's notes about them do not
 * fail the test.
 * @param {ConsoleEntry[]} errors  as watchConsole answers them
 * @param {HttpNote[]} expected
 */
export function allowHttpNotes(errors, expected) {
  allowances.set(errors, [...(allowances.get(errors) ?? []), ...expected]);
}

/**
 * The entries that are not Chromium's notes about the answers expected.
 * @param {ConsoleEntry[]} errors @param {HttpNote[]} expected
 */
export function unexpectedEntries(errors, expected) {
  return errors.filter((e) => !expected.some(([status, path]) => isHttpStatusNote(e, status, path)));
}

/**
 * True for the browser's own note that a request to `path` answered `status`: Chromium logs
 * every 4xx/5xx answer as a console error, including those the page expects and handles.
 * @param {ConsoleEntry} entry
 * @param {number} status
 * @param {string} path
 */
export function isHttpStatusNote(entry, status, path) {
  return (
    entry.text.startsWith('Failed to load resource:') &&
    entry.text.includes(`status of ${status}`) &&
    new URL(entry.url || 'about:blank').pathname === path
  );
}
