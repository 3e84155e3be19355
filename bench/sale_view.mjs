// The sale screen as a cashier feels it, on a branch of 100 000 products and
// on one of 1 000 000: the real till in browser mode, the real devserver,
// Debian's Chromium. Prints figures beside their goals, each the median and
// p95 (p99 where there are enough) of at least five runs; it never fails on a
// figure.
//
//   node bench/sale_view.mjs [build folder] [100k|1m]   (make bench runs both)
//
// - the first catalog download of a new PC, to the whole catalog listed
// - keystroke to painted results, for queries of 1 to 6 characters typed at a
//   fast typist's pace, and the same with each key pressed the moment the one
//   before is painted
// - a 13-digit scanner burst (10 ms per key, each key stamped with its own
//   time, so a loaded machine cannot split it) and Enter to the cart line
//   painted; a code that adds no line is printed with what the screen said
// - opening the sale screen with the catalog already in the local copy to the
//   first results painted (a reload of the document)
// - resident memory of the till process
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { scannerBurst, serverRequest, signedInDataHome } from '../e2e/support.mjs';
import { firstLine, ms, percentile, sleep, startDevServer as startServer } from './support/bench_support.mjs';

const buildDir = resolve(process.argv[2] ?? process.env.TALLIX_BUILD_DIR ?? 'build/release');
const PRODUCTS = 100000;
const LARGE = 1000000;
// Every figure is taken at least this many times.
const RUNS = 5;
const home = mkdtempSync(join(tmpdir(), 'tallix-bench-'));
const children = [];

async function startDevServer(products, name) {
  const { child, url } = await startServer({ buildDir, products, dataHome: join(home, name, 'server') });
  children.push(child);
  return url;
}

// A till that was signed in before as "cajero" at Sucursal Centro.
async function startTill(baseUrl, name) {
  const data = join(home, name, 'till');
  await signedInDataHome({ baseUrl, request: serverRequest(baseUrl) }, 'cajero', data);
  const child = spawn(join(buildDir, 'src/app/tallix-pos'), ['--browser'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    env: { ...process.env, XDG_DATA_HOME: data },
  });
  children.push(child);
  return { url: await firstLine(child, 'tallix-pos'), pid: child.pid };
}

function residentKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
}


const seconds = (v) => `${(v / 1000).toFixed(2)} s`;
// "p50 / p95", and p99 where there are a hundred figures or more.
const spread = (values, unit = ms) =>
  [50, 95, ...(values.length >= 100 ? [99] : [])].map((p) => unit(percentile(values, p))).join(' / ');
const spreadLabel = (values) => (values.length >= 100 ? 'p50 / p95 / p99' : 'p50 / p95');
const line = (label, value, goal) => console.log(`${label.padEnd(48)} ${value.padStart(12)}   ${goal ?? ''}`);

// In the page: the time from a key press to the first frame painted after
// `selector`'s text changed.
const installProbe = () => {
  // The first result row's frame, timed in the page from the document's start:
  // waiting for it from outside would add the driver's polling to the figure.
  window.__opened = new Promise((done) => {
    const found = () => {
      if (!document.querySelector('.sale-results .sale-row')) return false;
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0));
      return true;
    };
    const observer = new MutationObserver(found);
    if (!found()) observer.observe(document, { subtree: true, childList: true });
  });
  window.__bench = {
    // Armed before the key is pressed; `pending` settles with the figure.
    arm(selector) {
      this.pending = new Promise((done) => {
        let start = 0;
        const onKey = (e) => {
          if (!start) start = e.timeStamp;
        };
        window.addEventListener('keydown', onKey, true);
        const observer = new MutationObserver(() => {
          if (!start) return;
          observer.disconnect();
          window.removeEventListener('keydown', onKey, true);
          // The frame that shows the change is painted before the next one starts.
          const changed = performance.now() - start;
          requestAnimationFrame(() => setTimeout(() => done({ painted: performance.now() - start, changed }), 0));
        });
        const target = () => document.querySelector(selector);
        const el = target();
        observer.observe(el ? el.parentElement ?? el : document.body, { subtree: true, childList: true, characterData: true });
      });
    },
  };
};
const armed = (page, selector) => page.evaluate((sel) => void window.__bench.arm(sel), selector);
const figure = (page) => page.evaluate(() => window.__bench.pending);

// A person typing fast: 100 words a minute is about a key every 120 ms. The
// till works out the next key's results in that time; keys pressed the moment
// the last one is painted are timed too, as the harder case.
const TYPING_MS = 120;

// Keystrokes: each prefix of these words is a query of its length, each key
// `paceMs` after the one before (or once the one before is painted, if later).
// Returns the painted figures by query length and every key's time to the
// document change.
async function keystrokes(page, paceMs) {
  const search = page.getByLabel('Buscar producto o escanear código');
  const words = ['galletas', 'detergente', 'chocolate', 'mermelada', 'cereal', 'harina', 'nectar', 'queso', 'frutilla', 'premium', 'austral', 'integral'];
  const byLength = new Map();
  // From the key to the list changing in the document, before the frame that shows it.
  const changes = [];
  for (let round = 0; round < RUNS; round++) {
    for (const word of words) {
      await search.fill('');
      await page.locator('.sale-count', { hasText: /^\d+ resultados?$/ }).waitFor();
      await search.focus();
      let pressed = performance.now();
      for (let n = 1; n <= 6 && n <= word.length; n++) {
        await armed(page, '.sale-count');
        await sleep(pressed + paceMs - performance.now());
        pressed = performance.now();
        await page.keyboard.press(word[n - 1]);
        const { painted, changed } = await figure(page);
        if (!byLength.has(n)) byLength.set(n, []);
        byLength.get(n).push(painted);
        changes.push(changed);
      }
    }
  }
  return { byLength, changes };
}

// The page of a till, in a Chromium of its own started with `args`, once the
// whole catalog is listed; `listedMs`: from the document's load to then.
async function openTill(url, profile, args) {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TALLIX_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', ...args],
    viewport: { width: 1920, height: 1080 },
  });
  const page = await context.newPage();
  await page.addInitScript(installProbe);
  const start = performance.now();
  await page.goto(url);
  await page.getByLabel('Buscar producto o escanear código').waitFor({ timeout: 300000 });
  await page.locator('.sale-results .sale-row').first().waitFor({ timeout: 300000 });
  // The whole catalog is in the local copy once the count says so.
  await page.locator('.sale-count', { hasText: /^\d{5,} resultados$/ }).waitFor({ timeout: 300000 });
  return { context, page, listedMs: performance.now() - start };
}

// Opening the sale screen with the catalog in the local copy, RUNS times:
// the document reloaded, to the first results painted.
async function reopenings(page) {
  const opens = [];
  for (let i = 0; i < RUNS; i++) {
    await page.reload();
    await page.locator('.sale-results .sale-row').first().waitFor({ timeout: 120000 });
    opens.push(await page.evaluate(() => window.__opened));
  }
  return opens;
}

// Chromium holds back every task of a page after a key press until the next
// frame is painted (its "DeferRendererTasksAfterInput", on by default): an
// answer from outside the page, here the core's results over the socket, is
// painted one frame later than it arrived. WebKitGTK, the desktop window's
// engine, has no such rule; the keystrokes are timed again without it.
const NO_INPUT_DEFERRAL = ['--disable-features=DeferRendererTasksAfterInput'];

function printKeystrokes({ byLength, changes }, label, goal, perLength = true) {
  const all = [];
  for (const [n, values] of [...byLength.entries()].sort((a, b) => a[0] - b[0])) {
    all.push(...values);
    if (perLength) line(`keystroke → results painted, ${n} char (${spreadLabel(values)})`, spread(values));
  }
  line(`keystroke → results painted, all, ${label} (${spreadLabel(all)})`, spread(all), goal);
  line(`  of which key → results in the document (${spreadLabel(changes)})`, spread(changes));
}

// A scanner: 13 digits at 10 ms and Enter, RUNS × 2 codes of the list, each
// from the Enter's arrival in the page to its cart line painted.
async function scans(page) {
  const search = page.getByLabel('Buscar producto o escanear código');
  await search.fill('galletas');
  await page.locator('.sale-count', { hasText: '“galletas”' }).waitFor();
  await page.locator('.sale-results .sale-row:not(.sale-row-out) .sale-row-code').first().waitFor();
  const codes = await page.$$eval('.sale-results .sale-row:not(.sale-row-out) .sale-row-code', (els) =>
    els.map((e) => e.textContent.replace(/[^0-9]/g, '')).filter((c) => c.length === 13),
  );
  await search.fill('');
  const wanted = 2 * RUNS;
  if (codes.length < wanted) throw new Error(`only ${codes.length} codes to scan`);
  const times = [];
  const missed = [];
  for (const code of codes.slice(0, wanted)) {
    const lines = await page.locator('.sale-cart-lines .cart-line').count();
    await page.locator('.sale-methods [data-method="debito"]').focus();
    await page.evaluate((n) => {
      window.__bench.pending = new Promise((done) => {
        let enter = 0;
        const onKey = (e) => {
          if (e.key === 'Enter') enter = performance.now();
        };
        window.addEventListener('keydown', onKey, true);
        const list = document.querySelector('.sale-cart-lines');
        const finish = (t) => {
          observer.disconnect();
          window.removeEventListener('keydown', onKey, true);
          done(t);
        };
        const observer = new MutationObserver(() => {
          if (!enter || list.querySelectorAll('.cart-line').length < n) return;
          requestAnimationFrame(() => setTimeout(() => finish(performance.now() - enter), 0));
        });
        observer.observe(list, { subtree: true, childList: true, characterData: true });
        // A code that adds no line is reported with what the screen said.
        setTimeout(() => finish(NaN), 5000);
      });
    }, lines + 1);
    await scannerBurst(page, code, 10);
    const t = await figure(page);
    if (Number.isNaN(t)) {
      const said = await page.evaluate(() => document.querySelector('.sale-screen .toast')?.textContent ?? '');
      missed.push({ code, said, search: await search.inputValue() });
      // Whatever came of it, the next scan counts from the lines there are then.
      await sleep(1000);
    } else times.push(t);
  }
  return { times, missed };
}

function residentMiB(pid) {
  return `${(residentKiB(pid) / 1024).toFixed(0)} MiB`;
}

async function hundredThousand() {
  const apiUrl = await startDevServer(PRODUCTS, 'p100k');
  const till = await startTill(apiUrl, 'p100k');
  const { context, page, listedMs } = await openTill(till.url, join(home, 'p100k', 'profile'), []);
  let keys, backToBack, scanned, rssAfterUse, opens;
  try {
    keys = await keystrokes(page, TYPING_MS);
    backToBack = await keystrokes(page, 0);
    await page.getByLabel('Buscar producto o escanear código').fill('');
    scanned = await scans(page);
    rssAfterUse = residentMiB(till.pid);
    opens = await reopenings(page);
  } finally {
    // One page at a time on the till, as a cashier has.
    await context.close();
  }
  const second = await openTill(till.url, join(home, 'p100k', 'profile-no-deferral'), NO_INPUT_DEFERRAL);
  const withoutDeferral = await keystrokes(second.page, TYPING_MS).finally(() => second.context.close());

  console.log(`Sale screen, ${PRODUCTS} products, Chromium ${context.browser()?.version() ?? ''} at 1920x1080`);
  line('first download on a new PC → whole catalog listed (one run)', seconds(listedMs), 'goal: < 3 s');
  console.log(`Typed at a key every ${TYPING_MS} ms, ${RUNS} rounds:`);
  printKeystrokes(keys, 'Chromium as it comes', 'goal: p95 < 30 ms');
  printKeystrokes(withoutDeferral, 'no input-task deferral (as WebKitGTK)', 'goal: p95 < 30 ms');
  console.log('Each key the moment the one before is painted:');
  printKeystrokes(backToBack, 'Chromium as it comes', '', false);
  const { times, missed } = scanned;
  line(`scan (13 digits, 10 ms/key) Enter → line painted, ${spreadLabel(times)} of ${times.length}`, spread(times), 'goal: < 100 ms');
  for (const m of missed) console.log(`  scan ${m.code}: no line within 5 s; search "${m.search}", message "${m.said}"`);
  line(`open (document load → first results painted), ${spreadLabel(opens)} of ${opens.length}`, spread(opens), 'goal: < 1000 ms');
  line('resident memory of the till after use', rssAfterUse, 'goal: < 150 MiB');
  line('resident memory of the till after reopening', residentMiB(till.pid), 'goal: < 150 MiB');
}

async function oneMillion() {
  const apiUrl = await startDevServer(LARGE, 'p1m');
  const till = await startTill(apiUrl, 'p1m');
  const { context, page, listedMs } = await openTill(till.url, join(home, 'p1m', 'profile'), []);
  let opens;
  try {
    opens = await reopenings(page);
  } finally {
    await context.close();
  }
  console.log(`Sale screen, ${LARGE} products:`);
  line('first download on a new PC → whole catalog listed (one run)', seconds(listedMs), 'goal: < 30 s');
  line(`open (document load → first results painted), ${spreadLabel(opens)} of ${opens.length}`, spread(opens), 'goal: < 2000 ms');
  line('resident memory of the till after reopening', residentMiB(till.pid), 'goal: < 600 MiB');
}

async function main() {
  const began = performance.now();
  const only = process.argv[3];
  if (only !== '1m') await hundredThousand();
  for (const child of children.splice(0)) if (child.exitCode === null) child.kill('SIGTERM');
  if (only !== '100k') await oneMillion();
  console.log(`sale_view.mjs took ${seconds(performance.now() - began)}`);
}

try {
  await main();
} finally {
  for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
  await new Promise((r) => setTimeout(r, 300));
  rmSync(home, { recursive: true, force: true });
}
