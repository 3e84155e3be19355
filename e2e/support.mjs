// Starts the till in browser mode and a headless Chromium (Debian's) to drive it.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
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

// Resolves with { url, origin, secret, stop } once the app printed its address.
// options.dataHome: a data folder prepared beforehand (removed by stop too).
export function startApp(extraArgs = [], options = {}) {
  const dataHome = options.dataHome ?? mkdtempSync(join(tmpdir(), 'tallix-e2e-data-'));
  const child = spawn(join(buildDir, 'src/app/tallix-pos'), ['--browser', ...extraArgs], {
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
      const request = async (method, path, body, token) => {
        const headers = { 'Content-Type': 'application/json' };
        if (token) headers.Authorization = `Bearer ${token}`;
        const res = await fetch(baseUrl + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
        const text = await res.text();
        return { status: res.status, json: text ? JSON.parse(text) : null };
      };
      resolvePromise({ baseUrl, request, stop });
    });
  });
}
