// A refused call is never dropped: the core hears of it, and in the view's
// tests it fails the test that made it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from '../src/transport';
import { ask, reportRefusalsTo, reportToCore, send } from '../src/intent';
import { takeRefusals } from './refusals';

// A core that knows two intents; the calls it received, in order.
const received: { id: number; cmd: string; args: Record<string, unknown> }[] = [];
const known = new Set(['sale.addProduct', 'view.callRefused']);
connect(() => {}, {
  send: async (text) => {
    const m = JSON.parse(text);
    received.push(m);
    const reply = known.has(m.cmd) ? { id: m.id, ok: true, value: m.args } : { id: m.id, ok: false, error: `Command ${m.cmd} not allowed` };
    return JSON.stringify(reply);
  },
});
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

test('a refused intent is reported to the core with its id, name and error', async () => {
  const undo = reportRefusalsTo(reportToCore); // as the view runs, not as its tests do
  received.length = 0;
  send('sale.renamed', { productId: 'p1' });
  await settled();
  undo();
  assert.deepEqual(received, [
    { id: received[0].id, cmd: 'sale.renamed', args: { productId: 'p1' } },
    { id: received[1].id, cmd: 'view.callRefused', args: { id: received[0].id, cmd: 'sale.renamed', error: 'Command sale.renamed not allowed' } },
  ]);
});

test('in the view tests a refused call is a failure; an accepted one is not', async () => {
  assert.deepEqual(await ask('sale.addProduct', { productId: 'p1' }), { productId: 'p1' });
  assert.equal(await ask('sale.addToCart', { productId: 'p1' }), undefined);
  assert.deepEqual(
    takeRefusals().map((r) => [r.cmd, r.error]),
    [['sale.addToCart', 'Command sale.addToCart not allowed']],
  );
});
