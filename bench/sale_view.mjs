// The sale screen as a cashier feels it, on a branch of 100 000 products: the
// real till in browser mode, the real devserver, Debian's Chromium. Prints
// figures beside their goals; it never fails on a figure.
//
//   node bench/sale_view.mjs [build folder]      (make bench runs it)
//
// - keystroke to painted results, p50 and p95, for queries of 1 to 6 characters
//   typed at a fast typist's pace, and the same with each key pressed the
//   moment the one before is painted
// - a 13-digit scanner burst (10 ms per key) and Enter to the cart line painted;
//   scans whose keys a loaded machine spread apart are counted on their own
//   line, and a code that adds no line is printed with what the screen said
// - opening the sale screen with the catalog already in the local copy to the
//   first results painted (a reload of the document)
// - resident memory of the till process
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { serverRequest, signedInDataHome } from '../e2e/support.mjs';

const buildDir = resolve(process.argv[2] ?? process.env.TALLIX_BUILD_DIR ?? 'build/release');
const PRODUCTS = 100000;
const home = mkdtempSync(join(tmpdir(), 'tallix-bench-'));
const children = [];

function firstLine(child, name) {
  return new Promise((ok, fail) => {
    child.once('error', fail);
    child.once('exit', (code) => fail(new Error(`${name} ended early with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => ok(line.trim()));
  });
}

async function startDevServer() {
  const child = spawn(join(buildDir, 'devserver/tallix-devserver'), ['--port', '0', '--products', String(PRODUCTS)], {
    stdio: ['ignore', 'pipe', 'ignore'],
    env: { ...process.env, XDG_DATA_HOME: join(home, 'server') },
  });
  children.push(child);
  const line = await firstLine(child, 'tallix-devserver');
  return line.slice(line.indexOf('http://'));
}

// A till that was signed in before as "cajero" at Sucursal Centro.
async function startTill(baseUrl) {
  const data = join(home, 'till');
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

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// Keys further apart than this are no scanner burst to the view (RAPID_MS in
// ui/src/screens/sale/keys.ts).
const BURST_MS = 50;

const ms = (v) => `${v.toFixed(1)} ms`;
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
const sleep = (t) => new Promise((r) => setTimeout(r, Math.max(0, t)));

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
  for (let round = 0; round < 3; round++) {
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

// The page of a till already open, in a Chromium of its own started with `args`.
async function openTill(url, profile, args) {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TALLIX_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', ...args],
    viewport: { width: 1920, height: 1080 },
  });
  const page = await context.newPage();
  await page.addInitScript(installProbe);
  await page.goto(url);
  await page.getByLabel('Buscar producto o escanear código').waitFor({ timeout: 120000 });
  await page.locator('.sale-results .sale-row').first().waitFor({ timeout: 120000 });
  // The whole catalog is in the view and the local copy once the count says so.
  await page.locator('.sale-count', { hasText: /^\d{5,} resultados$/ }).waitFor({ timeout: 120000 });
  return { context, page };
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
    if (perLength) line(`keystroke → results painted, ${n} char (p50 / p95)`, `${ms(percentile(values, 50))} / ${ms(percentile(values, 95))}`);
  }
  line(`keystroke → results painted, all, ${label} (p50 / p95)`, `${ms(percentile(all, 50))} / ${ms(percentile(all, 95))}`, goal);
  line('  of which key → results in the document (p50 / p95)', `${ms(percentile(changes, 50))} / ${ms(percentile(changes, 95))}`);
}

async function main() {
  const apiUrl = await startDevServer();
  const till = await startTill(apiUrl);
  const { context, page } = await openTill(till.url, join(home, 'profile'), []);
  try {
    const search = page.getByLabel('Buscar producto o escanear código');
    const keys = await keystrokes(page, TYPING_MS);
    const backToBack = await keystrokes(page, 0);
    await search.fill('');

    // A scanner: 13 digits at 10 ms and Enter, to the cart line painted.
    await search.fill('galletas');
    await page.locator('.sale-count', { hasText: '“galletas”' }).waitFor();
    await page.locator('.sale-results .sale-row:not(.sale-row-out) .sale-row-code').first().waitFor();
    const codes = await page.$$eval('.sale-results .sale-row:not(.sale-row-out) .sale-row-code', (els) =>
      els.map((e) => e.textContent.replace(/[^0-9]/g, '')).filter((c) => c.length === 13),
    );
    await search.fill('');
    // Each scan records the gaps between its keys as the page saw them: a
    // scanner's keys are a burst only while they arrive close together
    // (BURST_MS), and Playwright's keys on a loaded machine do not always.
    // Scans that arrived as a burst and scans that load split are counted
    // apart; a miss among the bursts is a lost scan.
    if (codes.length < 8) throw new Error(`only ${codes.length} codes to scan`);
    const scans = [];
    const split = [];
    const missed = [];
    const linesExpected = () => scans.length + split.length + missed.filter((m) => m.late).length + 1;
    for (const code of codes.slice(0, 8)) {
      await page.locator('.sale-methods [data-method="debito"]').focus();
      await page.evaluate(
        (n) => {
          window.__bench.keys = [];
          window.__bench.pending = new Promise((done) => {
            let enter = 0;
            const onKey = (e) => {
              window.__bench.keys.push(e.timeStamp);
              if (e.key === 'Enter') enter = e.timeStamp;
            };
            window.addEventListener('keydown', onKey, true);
            const lines = document.querySelector('.sale-cart-lines');
            const finish = (t) => {
              observer.disconnect();
              window.removeEventListener('keydown', onKey, true);
              done(t);
            };
            const observer = new MutationObserver(() => {
              if (!enter || lines.querySelectorAll('.cart-line').length < n) return;
              requestAnimationFrame(() => setTimeout(() => finish(performance.now() - enter), 0));
            });
            observer.observe(lines, { subtree: true, childList: true, characterData: true });
            // A code that adds no line is reported with what the screen said.
            setTimeout(() => finish(NaN), 5000);
          });
        },
        linesExpected(),
      );
      await page.keyboard.type(code, { delay: 10 });
      await page.keyboard.press('Enter');
      const t = await figure(page);
      const keys = await page.evaluate(() => window.__bench.keys);
      const widest = Math.max(...keys.slice(1).map((k, i) => k - keys[i]));
      if (Number.isNaN(t)) {
        const said = await page.evaluate(() => document.querySelector('.sale-screen .toast')?.textContent ?? '');
        const typed = await search.inputValue();
        // Slow rather than lost: the line may still come.
        const late = await page
          .waitForFunction((n) => document.querySelectorAll('.sale-cart-lines .cart-line').length >= n, linesExpected(), { timeout: 10000 })
          .then(
            () => true,
            () => false,
          );
        missed.push({ code, widest, said, search: typed, late });
      } else if (widest > BURST_MS) split.push(t);
      else scans.push(t);
    }
    const rssAfterUse = residentKiB(till.pid);

    // Opening with the catalog in the local copy: reload the document.
    const opens = [];
    for (let i = 0; i < 3; i++) {
      await page.reload();
      await page.locator('.sale-results .sale-row').first().waitFor({ timeout: 60000 });
      opens.push(await page.evaluate(() => window.__opened));
    }

    // One page at a time on the till, as a cashier has.
    await context.close();
    const second = await openTill(till.url, join(home, 'profile-no-deferral'), NO_INPUT_DEFERRAL);
    const withoutDeferral = await keystrokes(second.page, TYPING_MS).finally(() => second.context.close());

    console.log(`Sale screen, ${PRODUCTS} products, Chromium ${context.browser()?.version() ?? ''} at 1920x1080`);
    console.log(`Typed at a key every ${TYPING_MS} ms:`);
    printKeystrokes(keys, 'Chromium as it comes', 'goal: p95 < 30 ms');
    printKeystrokes(withoutDeferral, 'no input-task deferral (as WebKitGTK)', 'goal: p95 < 30 ms');
    console.log('Each key the moment the one before is painted:');
    printKeystrokes(backToBack, 'Chromium as it comes', '', false);
    line(`scan (13 digits, 10 ms/key) Enter → line painted, p50 / max of ${scans.length}`, `${ms(percentile(scans, 50))} / ${ms(Math.max(...scans))}`, 'goal: < 100 ms');
    if (split.length) {
      line(`  keys split by load (> ${BURST_MS} ms apart) but added, p50 of ${split.length}`, ms(percentile(split, 50)));
    }
    for (const m of missed) {
      const keys = m.widest > BURST_MS ? `keys up to ${m.widest.toFixed(0)} ms apart, not a burst` : 'a burst';
      const what = m.late ? 'its line came after more than 5 s' : 'no line';
      console.log(`  scan ${m.code}: ${what} (${keys}); search "${m.search}", message "${m.said}"`);
    }
    line('open (document load → first results painted), best of 3', ms(Math.min(...opens)), 'goal: < 1000 ms');
    line('resident memory of the till after use', `${(rssAfterUse / 1024).toFixed(0)} MiB`);
    line('resident memory of the till after reopening', `${(residentKiB(till.pid) / 1024).toFixed(0)} MiB`);
  } finally {
    await context.close();
  }
}

try {
  await main();
} finally {
  for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
  await new Promise((r) => setTimeout(r, 300));
  rmSync(home, { recursive: true, force: true });
}
