// Starts the till in browser mode and a headless Chromium (Debian's) to drive it.
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const buildDir = resolve(process.env.TALLIX_BUILD_DIR ?? 'build/dev');

export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// A data folder for startApp whose preferences already hold these [key, value]
// rows, as a till that ran before (or an operator) left them.
export function dataHomeWithPreferences(rows, dataHome = mkdtempSync(join(tmpdir(), 'tallix-e2e-data-'))) {
  // Browser mode keeps its preferences in a folder of its own.
  const folder = join(dataHome, 'com.tallix.pos', 'browser');
  mkdirSync(folder, { recursive: true });
  const quote = (s) => `'${String(s).replaceAll("'", "''")}'`;
  execFileSync('sqlite3', [
    join(folder, 'preferences.db'),
    'CREATE TABLE preferences(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;' +
      rows.map(([k, v]) => `INSERT INTO preferences VALUES (${quote(k)}, ${quote(v)});`).join(''),
  ]);
  return dataHome;
}

// TALLIX_WINDOWS_TILL names the Windows build's tallix-pos.exe: the tests then
// drive it under wine (WINELOADER, WINEPREFIX) instead of the Linux till. Its
// data folder is the wine user's LocalAppData\com.tallix.pos, made a link to
// the test's data folder, so that each test starts from its own.
const windowsTill = process.env.TALLIX_WINDOWS_TILL;

function spawnWindowsTill(extraArgs, dataHome) {
  const prefix = process.env.WINEPREFIX;
  if (!prefix || !process.env.WINELOADER) throw new Error('TALLIX_WINDOWS_TILL needs WINELOADER and WINEPREFIX');
  const users = join(prefix, 'drive_c', 'users');
  const user = readdirSync(users).find((name) => existsSync(join(users, name, 'AppData', 'Local')) && name !== 'Public');
  if (!user) throw new Error(`no wine user profile in ${users}`);
  const folder = join(users, user, 'AppData', 'Local', 'com.tallix.pos');
  mkdirSync(join(dataHome, 'com.tallix.pos'), { recursive: true });
  rmSync(folder, { recursive: true, force: true });
  symlinkSync(join(dataHome, 'com.tallix.pos'), folder);
  return spawn(process.env.WINELOADER, [windowsTill, '--browser', ...extraArgs], { stdio: ['ignore', 'pipe', 'inherit'] });
}

// Resolves with { url, origin, secret, stop } once the app printed its address.
// options.dataHome: a data folder prepared beforehand (removed by stop too).
export function startApp(extraArgs = [], options = {}) {
  const dataHome = options.dataHome ?? mkdtempSync(join(tmpdir(), 'tallix-e2e-data-'));
  const child = windowsTill
    ? spawnWindowsTill(extraArgs, dataHome)
    : spawn(join(buildDir, 'src/app/tallix-pos'), ['--browser', ...extraArgs], {
        stdio: ['ignore', 'pipe', 'inherit'],
        env: { ...process.env, XDG_DATA_HOME: dataHome },
      });
  const stop = async () => {
    if (child.exitCode === null) {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await ended;
    }
    rmSync(dataHome, { recursive: true, force: true });
  };
  return new Promise((resolvePromise, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`tallix-pos ended early with ${code}`)));
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      const url = new URL(line.trim());
      resolvePromise({ url: url.href, origin: url.origin, secret: url.searchParams.get('secret'), child, stop });
    });
  });
}

// The smallest and the largest screen the till must read well on.
export const screenSizes = [
  { width: 1024, height: 600 },
  { width: 1920, height: 1080 },
];
export const resultsDir = join(buildDir, 'e2e-results');

// Screenshots of the page at every screen size, written to resultsDir as
// <name>-<width>x<height>.png so they can be looked at after the run.
export async function shootAtSizes(page, name) {
  mkdirSync(resultsDir, { recursive: true });
  const original = page.viewportSize();
  for (const size of screenSizes) {
    await page.setViewportSize(size);
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(250); // let the buttons' colour transitions end
    await page.screenshot({ path: join(resultsDir, `${name}-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(original);
}

// A fresh browser with its own throw-away profile.
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'tallix-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TALLIX_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1280, height: 800 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// JSON requests to a devserver: request(method, path, body, token) resolves
// with { status, json }.
export function serverRequest(baseUrl) {
  return async (method, path, body, token) => {
    const headers = { 'Content-Type': 'application/json' };
    if (token) headers.Authorization = `Bearer ${token}`;
    const res = await fetch(baseUrl + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    return { status: res.status, json: text ? JSON.parse(text) : null };
  };
}

// The till in browser mode and a browser for the tests of one file: started
// before them and stopped after them; { app, browser } once started.
export function appAndBrowser() {
  const run = {};
  before(async () => {
    run.app = await startApp();
    run.browser = await startBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.app?.stop();
  });
  return run;
}

// A tallix-devserver with dev controls on a free port; resolves with
// { baseUrl, request(method, path, body, token), stop }.
export function startDevServer(extraArgs = []) {
  const child = spawn(join(buildDir, 'devserver/tallix-devserver'), ['--port', '0', '--dev-controls', ...extraArgs], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const stop = async () => {
    if (child.exitCode === null) {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await ended;
    }
  };
  return new Promise((resolvePromise, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`tallix-devserver ended early with ${code}`)));
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      const baseUrl = line.trim().split(' ').pop();
      resolvePromise({ baseUrl, request: serverRequest(baseUrl), stop });
    });
  });
}

// What sign-in as `login` at Sucursal Centro leaves: the session record the
// till keeps and the token. `request` is a server's (serverRequest()).
export async function signedInSession(request, login) {
  const logged = await request('POST', '/api/auth/login', { login, password: 'demo1234' });
  if (logged.status !== 200) throw new Error(`sign-in of ${login}: ${logged.status}`);
  const selected = await request('POST', '/api/auth/select-branch', { branchId: 'br-centro' }, logged.json.token);
  if (selected.status !== 200) throw new Error(`branch of ${login}: ${selected.status}`);
  const token = selected.json.token ?? logged.json.token;
  const me = (await request('GET', '/api/auth/me', undefined, token)).json;
  const session = {
    branchId: 'br-centro',
    branchName: me.branches.find((b) => b.id === 'br-centro').name,
    organizationName: me.organization.name,
    userFullName: me.user.fullName,
    userRole: me.user.role,
    seeExactStock: false,
    loginId: login,
    branches: me.branches.map((b) => ({ id: b.id, name: b.name })),
  };
  return { session, token };
}

// A till that was signed in before: the preferences hold the server, the token
// and the session, as sign-in leaves them.
// `server` is what startDevServer answers; `dataHome` a folder to fill (a new
// one when absent).
export async function signedInDataHome(server, login, dataHome = mkdtempSync(join(tmpdir(), 'tallix-e2e-data-'))) {
  const { session, token } = await signedInSession(server.request, login);
  dataHomeWithPreferences(
    [
      ['tallix_api_url', server.baseUrl],
      ['tallix_auth_token', token],
      ['tallix_desktop_session', JSON.stringify(session)],
    ],
    dataHome,
  );
  return { dataHome, session, token };
}

// The devserver (started with `serverArgs`), a till in browser mode signed in
// before as `login` at Sucursal Centro, and a browser: what every screen test
// starts from.
export function startSignedInTill(login, serverArgs = []) {
  return startTill((server) => signedInDataHome(server, login), serverArgs);
}

// The same with a new till: only the server it talks to is set.
export function startNewTill() {
  return startTill(async (server) => ({ dataHome: dataHomeWithPreferences([['tallix_api_url', server.baseUrl]]) }));
}

async function startTill(seed, serverArgs = []) {
  const server = await startDevServer(serverArgs);
  const seeded = await seed(server);
  const app = await startApp([], { dataHome: seeded.dataHome });
  const browser = await startBrowser();
  return {
    server,
    app,
    browser,
    ...seeded,
    stop: async () => {
      await browser.close();
      await app.stop();
      await server.stop();
    },
  };
}

// A barcode scanner typing `code` and Enter, its keys `gap` ms apart. Each key
// carries its own time, as a scanner's keys do when they reach the page, so
// the burst stays a burst however late this process gets to send it.
export async function scannerBurst(page, code, gap = 10) {
  const cdp = await page.context().newCDPSession(page);
  const start = Date.now() / 1000;
  const keys = [...code].map((ch) => ({ key: ch, code: /\d/.test(ch) ? `Digit${ch}` : '', text: ch }));
  keys.push({ key: 'Enter', code: 'Enter', text: '\r', windowsVirtualKeyCode: 13 });
  for (const [i, k] of keys.entries()) {
    const timestamp = start + (i * gap) / 1000;
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...k, timestamp });
    const { text, ...up } = k;
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...up, timestamp });
  }
  await cdp.detach();
}

// Polls `check` until it holds; fails naming `what` after about 10 s.
export async function until(what, check) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`never: ${what}`);
}

// The page's own network report, as the browser gives it to the till
// (navigator.onLine and its "online"/"offline" signals). Chromium's offline
// emulation would also stop the page's already open bridge socket, which a
// real loss of the network does not.
export async function machineOnline(page, online) {
  await page.evaluate((value) => {
    Object.defineProperty(Navigator.prototype, 'onLine', { configurable: true, get: () => value });
    window.dispatchEvent(new Event(value ? 'online' : 'offline'));
  }, online);
}

// The browser's print dialog is the platform's: record the text of what it
// would print (the element `selector` finds) in window.__printed instead.
export async function recordPrints(page, selector = '.print-area') {
  await page.addInitScript((area) => {
    window.__printed = [];
    window.print = () => {
      window.__printed.push(document.querySelector(area)?.textContent ?? '');
      setTimeout(() => window.dispatchEvent(new Event('afterprint')), 0);
    };
  }, selector);
  return () => page.evaluate(() => window.__printed);
}
