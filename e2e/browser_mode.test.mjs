// Browser mode as a browser sees it: the page, its font and brand mark, the
// bridge, and the refusals that keep other pages out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { appAndBrowser, buildDir, startApp } from './support.mjs';

const run = appAndBrowser();

// The status a WebSocket upgrade gets (101 when accepted).
function upgradeStatus(url, origin) {
  return new Promise((resolve, reject) => {
    const headers = {
      Connection: 'Upgrade',
      Upgrade: 'websocket',
      'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
    };
    if (origin) headers.Origin = origin;
    const req = http.request(url, { headers });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.end();
  });
}

test('the page boots to the sign-in screen with its font and brand mark', async () => {
  const page = await run.browser.context.newPage();
  // The logout key is consumed by the boot and removed from the address.
  await page.goto(`${run.app.url}&desktop_logout=1#top`);
  await page.getByLabel('Usuario o correo').waitFor();
  assert.equal(await page.title(), 'Tallix POS');
  assert.equal(await page.locator('html').getAttribute('lang'), 'es');
  const address = new URL(page.url());
  assert.equal(address.searchParams.has('desktop_logout'), false);
  assert.equal(address.searchParams.get('secret'), run.app.secret);
  assert.equal(address.hash, '#top');

  const fontLoaded = await page.evaluate(async () => {
    await document.fonts.ready;
    await document.fonts.load('700 16px "Plus Jakarta Sans"');
    return document.fonts.check('700 16px "Plus Jakarta Sans"');
  });
  assert.equal(fontLoaded, true);

  const mark = page.getByRole('img', { name: 'Tallix' });
  assert.equal(await mark.getAttribute('src'), '/brand/tallixapp.png');
  const width = await mark.evaluate(async (img) => {
    if (!img.complete) await new Promise((r) => img.addEventListener('load', r, { once: true }));
    return img.naturalWidth;
  });
  assert.ok(width > 0);

  const icon = await page.request.get(new URL('/favicon.png', run.app.origin).href);
  assert.equal(icon.status(), 200);
  assert.equal(icon.headers()['content-type'], 'image/png');

  const out = join(buildDir, 'e2e-results');
  mkdirSync(out, { recursive: true });
  await page.screenshot({ path: join(out, 'signed-out.png') });
  await page.close();
});

test('until the view hands over its address the root shows the loading screen', async () => {
  // A fresh till: nothing has booted it yet.
  const fresh = await startApp();
  // A document of the till's own origin that runs none of the view's code.
  const own = await run.browser.context.newPage();
  try {
    await own.goto(`${fresh.origin}/favicon.png`);
    const replies = await own.evaluate(async (secret) => {
      const ws = new WebSocket(`ws://${location.host}/bridge?secret=${secret}`);
      const messages = [];
      await new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = reject;
      });
      const got = new Promise((resolve) => {
        ws.onmessage = (e) => {
          const m = JSON.parse(e.data);
          if ('id' in m) messages.push(m);
          if (messages.length === 2) resolve();
        };
      });
      ws.send(JSON.stringify({ id: 1, cmd: 'bridge.hello', args: {} }));
      ws.send(JSON.stringify({ id: 2, cmd: 'no.such.command', args: {} }));
      await got;
      ws.close();
      return messages;
    }, fresh.secret);
    const hello = replies.find((m) => m.id === 1);
    assert.equal(hello.ok, true);
    const root = hello.value.states.find((s) => s.topic === 'root');
    assert.equal(root.state.screen, 'loading');
    assert.equal(root.state.loadingText, 'Cargando Tallix…');
    assert.equal(root.state.versionLine ?? null, null, 'no version line outside the desktop shell');
    const refused = replies.find((m) => m.id === 2);
    assert.deepEqual(refused, { id: 2, ok: false, error: 'Command no.such.command not allowed' });
  } finally {
    await own.close();
    await fresh.stop();
  }
});

test('another origin cannot open the bridge', async () => {
  const target = `${run.app.origin}/bridge?secret=${run.app.secret}`;
  assert.equal(await upgradeStatus(target, run.app.origin), 101);
  assert.equal(await upgradeStatus(target, 'http://evil.example'), 403);
  assert.equal(await upgradeStatus(target, run.app.origin.replace('127.0.0.1', 'localhost')), 403);
  assert.equal(await upgradeStatus(target, undefined), 403);

  // The same from a page of another origin, as a browser would try it.
  const page = await run.browser.context.newPage();
  await page.goto('about:blank');
  const opened = await page.evaluate(
    (url) =>
      new Promise((resolve) => {
        const ws = new WebSocket(url);
        ws.onopen = () => resolve(true);
        ws.onerror = () => resolve(false);
      }),
    target.replace('http:', 'ws:'),
  );
  assert.equal(opened, false);
  await page.close();
});

test('a wrong secret opens neither the page nor the bridge', async () => {
  const wrong = 'f'.repeat(64);
  assert.equal(await upgradeStatus(`${run.app.origin}/bridge?secret=${wrong}`, run.app.origin), 403);
  assert.equal(await upgradeStatus(`${run.app.origin}/bridge`, run.app.origin), 403);
  const page = await run.browser.context.newPage();
  const res = await page.goto(`${run.app.origin}/?secret=${wrong}`);
  assert.equal(res.status(), 403);
  await page.close();
});
