// What each key press on the own-consumption screen is: the scanner buffer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { classifyConsumptionKey } from '../src/screens/backoffice/consumption_keys';
import { freshBurst, type Burst } from '../src/scanner_burst';
import type { KeyInput } from '../src/screens/sale/keys';

type Press = { key: string; gap: number; target?: KeyInput['target']; ctrl?: boolean };

// Presses the keys at their gaps; answers the codes looked up and, per press, whether it was suppressed.
function press(keys: Press[]) {
  let buffer: Burst = { ...freshBurst };
  let time = 10_000;
  const codes: string[] = [];
  const suppressed: boolean[] = [];
  for (const p of keys) {
    time += p.gap;
    const input: KeyInput = { key: p.key, code: '', ctrl: p.ctrl ?? false, alt: false, meta: false, shift: false, target: p.target ?? 'other', time };
    const r = classifyConsumptionKey(input, buffer);
    buffer = r.buffer;
    if (r.code !== null) codes.push(r.code);
    suppressed.push(r.suppress);
  }
  return { codes, suppressed };
}

// Each character of `text` `gap` ms after the previous one, then Enter `enterGap` ms later.
function scan(text: string, gap: number, target: KeyInput['target'] = 'other', enterGap = gap): Press[] {
  return [...[...text].map((key) => ({ key, gap, target })), { key: 'Enter', gap: enterGap, target }];
}

const rows: { name: string; keys: Press[]; codes: string[]; enterSuppressed: boolean }[] = [
  { name: 'four characters and Enter look the code up', keys: scan('7801', 10), codes: ['7801'], enterSuppressed: true },
  { name: 'three characters and Enter do nothing', keys: scan('780', 10), codes: [], enterSuppressed: false },
  { name: 'a scan into the search field is a scan', keys: scan('7800001200033', 10, 'search'), codes: ['7800001200033'], enterSuppressed: true },
  { name: 'keys typed into the reason are never a scan', keys: scan('muestra', 10, 'editable'), codes: [], enterSuppressed: false },
  { name: 'a button with the focus does not stop a scan', keys: scan('7801', 10, 'button'), codes: ['7801'], enterSuppressed: true },
  { name: '100 ms apart still fills the buffer', keys: scan('7801', 100), codes: ['7801'], enterSuppressed: true },
  { name: 'a pause over 120 ms starts the buffer again', keys: [...scan('78', 10).slice(0, 2), ...scan('01', 130)], codes: [], enterSuppressed: false },
  { name: 'Enter over 120 ms after the last character finds it empty', keys: scan('7801', 10, 'other', 130), codes: [], enterSuppressed: false },
  { name: 'the count is before trimming; the code is trimmed', keys: scan(' 780', 10), codes: ['780'], enterSuppressed: true },
  {
    name: 'keys with Ctrl and named keys are not characters',
    keys: [{ key: '7', gap: 10 }, { key: 'c', gap: 10, ctrl: true }, { key: 'Shift', gap: 10 }, ...scan('80', 10)],
    codes: [],
    enterSuppressed: false,
  },
];

for (const row of rows) {
  test(row.name, () => {
    const r = press(row.keys);
    assert.deepEqual(r.codes, row.codes);
    assert.equal(r.suppressed.at(-1), row.enterSuppressed);
    assert.ok(r.suppressed.slice(0, -1).every((s) => !s), 'only Enter is ever suppressed');
  });
}

test('a scan empties the buffer: a second Enter looks nothing up', () => {
  const r = press([...scan('7801', 10), { key: 'Enter', gap: 10 }]);
  assert.deepEqual(r.codes, ['7801']);
  assert.deepEqual(r.suppressed.slice(-2), [true, false]);
});
