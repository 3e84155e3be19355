// Resident memory of the real till in browser mode with the sale screen open
// on a branch of N products (the devserver's generated catalog): signed in,
// the catalog downloaded, listed and saved to the local copy. Prints the
// figure beside its goal; it never fails on a figure.
//
//   node bench/till_memory.mjs [build folder] [products ...]
//
// At 1M use optimised builds: a debug devserver on a busy machine can take
// longer than the till's 60 s request limit to answer, and the till then has
// no catalog to list.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { serverRequest, signedInDataHome } from '../e2e/support.mjs';

const buildDir = resolve(process.argv[2] ?? process.env.TALLIX_BUILD_DIR ?? 'build/release');
const sizes = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [100000];
const goals = new Map([
  [100000, 150],
  [1000000, 600],
]);

function firstLine(child, name) {
  return new Promise((ok, fail) => {
    child.once('error', fail);
    child.once('exit', (code) => fail(new Error(`${name} ended early with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => ok(line.trim()));
  });
}

const residentMiB = (pid) =>
  Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) / 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function measure(products) {
  const home = mkdtempSync(join(tmpdir(), 'tallix-memory-'));
  const children = [];
  try {
    const server = spawn(join(buildDir, 'devserver/tallix-devserver'), ['--port', '0', '--products', String(products)], {
      stdio: ['ignore', 'pipe', 'ignore'],
      env: { ...process.env, XDG_DATA_HOME: join(home, 'server') },
    });
    children.push(server);
    const serverLine = await firstLine(server, 'tallix-devserver');
    const baseUrl = serverLine.slice(serverLine.indexOf('http://'));
    const data = join(home, 'till');
    await signedInDataHome({ baseUrl, request: serverRequest(baseUrl) }, 'cajero', data);
    const till = spawn(join(buildDir, 'src/app/tallix-pos'), ['--browser'], {
      stdio: ['ignore', 'pipe', 'ignore'],
      env: { ...process.env, XDG_DATA_HOME: data },
    });
    children.push(till);
    const url = await firstLine(till, 'tallix-pos');
    const started = Date.now();
    const context = await chromium.launchPersistentContext(join(home, 'profile'), {
      executablePath: process.env.TALLIX_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
      viewport: { width: 1920, height: 1080 },
    });
    try {
      const page = await context.newPage();
      await page.goto(url);
      const timeout = 1800000;
      await page.locator('.sale-results .sale-row').first().waitFor({ timeout });
      await page.locator('.sale-count', { hasText: /^[\d.]{5,} resultados$/ }).waitFor({ timeout });
      const listedMs = Date.now() - started;
      // The full save to the local copy runs on after the list is shown: the
      // figure is read once it has settled (5 s without a change of 1 MiB).
      let last = residentMiB(till.pid);
      let peak = last;
      for (let still = 0; still < 5; ) {
        await sleep(1000);
        const now = residentMiB(till.pid);
        peak = Math.max(peak, now);
        still = Math.abs(now - last) < 1 ? still + 1 : 0;
        last = now;
      }
      const goal = goals.get(products);
      console.log(
        `till (browser mode), ${products} products: listed in ${(listedMs / 1000).toFixed(1)} s; resident ` +
          `${last.toFixed(0)} MiB once settled (peak ${peak.toFixed(0)} MiB)${goal ? `   goal: < ${goal} MiB` : ''}`,
      );
    } finally {
      await context.close();
    }
  } finally {
    for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
    await sleep(300);
    rmSync(home, { recursive: true, force: true });
  }
}

for (const products of sizes) await measure(products);
