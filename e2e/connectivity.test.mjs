// The page's own online state reaches the core: taking the browser offline and
// online again moves the till's connectivity state (topic "connectivity"),
// which drives "Sin conexión", the replay on reconnection and live stock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appAndBrowser, machineOnline } from './support.mjs';

const run = appAndBrowser();

test('the connectivity state follows the page going offline and online', async () => {
  const till = await run.browser.context.newPage();
  await till.goto(run.app.url);
  await till.getByLabel('Usuario o correo').waitFor();

  // A second document of the till's origin reads the core's topics over its
  // own bridge socket.
  const probe = await run.browser.context.newPage();
  await probe.goto(`${run.app.origin}/favicon.png`);
  await probe.evaluate(async (secret) => {
    const ws = new WebSocket(`ws://${location.host}/bridge?secret=${secret}`);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = reject;
    });
    let nextId = 1;
    const waiting = new Map();
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if ('id' in m) waiting.get(m.id)?.(m);
    };
    window.connectivity = () =>
      new Promise((resolve) => {
        const id = nextId++;
        waiting.set(id, (m) => resolve(m.value.states.find((s) => s.topic === 'connectivity')?.state ?? null));
        ws.send(JSON.stringify({ id, cmd: 'bridge.hello', args: {} }));
      });
  }, run.app.secret);
  const onlineState = () => probe.evaluate(() => window.connectivity().then((s) => s?.online));
  const follows = async (expected) => {
    for (let i = 0; i < 200; i++) {
      if ((await onlineState()) === expected) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.fail(`connectivity never became ${expected}`);
  };

  // The page loses and regains its network as the browser tells it.
  const network = (online) => machineOnline(till, online);
  assert.equal(await onlineState(), true);
  await network(false);
  await follows(false);
  await network(true);
  await follows(true);

  await probe.close();
  await till.close();
});
