// What the browser and window benchmarks share: their servers and their figures.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join } from 'node:path';

export const sleep = (t) => new Promise((r) => setTimeout(r, Math.max(0, t)));
export const ms = (v) => `${v.toFixed(1)} ms`;

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// The first line `child` writes, or a failure when it ends first.
export function firstLine(child, name) {
  return new Promise((ok, fail) => {
    child.once('error', fail);
    child.once('exit', (code) => fail(new Error(`${name} ended early with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => ok(line.trim()));
  });
}

// The devserver of `buildDir` with a catalog of `products`, its data under
// `dataHome`; answers its child process and its address.
export async function startDevServer({ buildDir, products, dataHome, port = 0, env = process.env }) {
  const child = spawn(join(buildDir, 'devserver/tallix-devserver'), ['--port', String(port), '--products', String(products)], {
    stdio: ['ignore', 'pipe', 'ignore'],
    env: { ...env, XDG_DATA_HOME: dataHome },
  });
  const line = await firstLine(child, 'tallix-devserver');
  return { child, url: line.slice(line.indexOf('http://')) };
}
