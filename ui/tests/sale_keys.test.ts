// What each key press on the sale screen is: one table per rule.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  classifyKey,
  classifyPaste,
  type Intent,
  type KeyInput,
  type ScreenFacts,
} from '../src/screens/sale/keys';
import { freshBurst as freshScanner, type Burst as Scanner } from '../src/scanner_burst';

const facts: ScreenFacts = { shown: true, dialogOpen: false, searchBlank: true, keysConfirm: true, hasSelection: true };

function key(k: string, more: Partial<KeyInput> = {}): KeyInput {
  return { key: k, code: '', ctrl: false, alt: false, meta: false, shift: false, target: 'other', time: 1000, ...more };
}

type Row = { name: string; input: KeyInput; facts?: Partial<ScreenFacts>; intent: Intent; suppress: boolean };

const single: Row[] = [
  { name: 'F3 confirms', input: key('F3'), intent: { kind: 'shortcut', key: 'F3' }, suppress: true },
  { name: 'F5 with an empty cart is still suppressed', input: key('F5'), facts: { keysConfirm: false }, intent: { kind: 'shortcut', key: 'F5' }, suppress: true },
  { name: 'F7 is not a shortcut', input: key('F7'), intent: { kind: 'none' }, suppress: false },
  { name: 'no key counts while a dialog is open', input: key('F1'), facts: { dialogOpen: true }, intent: { kind: 'none' }, suppress: false },
  { name: 'no key counts while the screen is hidden', input: key('ArrowDown'), facts: { shown: false }, intent: { kind: 'none' }, suppress: false },
  { name: 'Ctrl+Enter confirms', input: key('Enter', { ctrl: true }), intent: { kind: 'ctrlEnter' }, suppress: true },
  { name: 'Ctrl+Enter without a cart does nothing', input: key('Enter', { ctrl: true }), facts: { keysConfirm: false }, intent: { kind: 'none' }, suppress: false },
  { name: 'F2 in another field still confirms', input: key('F2', { target: 'editable' }), intent: { kind: 'shortcut', key: 'F2' }, suppress: true },
  { name: 'arrows in another field are left to it', input: key('ArrowDown', { target: 'editable' }), intent: { kind: 'none' }, suppress: false },
  { name: 'arrow down', input: key('ArrowDown', { target: 'search' }), intent: { kind: 'arrow', dir: 'down' }, suppress: true },
  { name: 'arrow up on a button', input: key('ArrowUp', { target: 'button' }), intent: { kind: 'arrow', dir: 'up' }, suppress: true },
  { name: 'keypad plus', input: key('+', { code: 'NumpadAdd', target: 'search' }), facts: { searchBlank: false }, intent: { kind: 'plus' }, suppress: true },
  { name: 'typed plus with blank search', input: key('+', { target: 'search' }), intent: { kind: 'plus' }, suppress: true },
  { name: 'Shift and = with blank search', input: key('=', { shift: true, target: 'search' }), intent: { kind: 'plus' }, suppress: true },
  { name: 'typed plus while the search holds text types it', input: key('+', { target: 'search' }), facts: { searchBlank: false }, intent: { kind: 'none' }, suppress: false },
  { name: 'keypad minus', input: key('-', { code: 'NumpadSubtract' }), facts: { searchBlank: false }, intent: { kind: 'minus' }, suppress: true },
  { name: 'typed minus while the search holds text', input: key('-', { target: 'search' }), facts: { searchBlank: false }, intent: { kind: 'none' }, suppress: false },
  { name: 'plus without a selection', input: key('+', { code: 'NumpadAdd' }), facts: { hasSelection: false }, intent: { kind: 'none' }, suppress: false },
  { name: 'Enter in the search field', input: key('Enter', { target: 'search' }), intent: { kind: 'searchEnter' }, suppress: true },
  { name: 'Enter on a button without a burst is the button\'s', input: key('Enter', { target: 'button' }), intent: { kind: 'none' }, suppress: false },
];

for (const row of single) {
  test(row.name, () => {
    const r = classifyKey(row.input, { ...facts, ...row.facts }, { ...freshScanner });
    assert.deepEqual(r.intent, row.intent);
    assert.equal(r.suppress, row.suppress);
  });
}

// Types the keys at the given gaps, then Enter; answers every intent and suppression.
function typeKeys(text: string, gapMs: number, target: KeyInput['target'], enter = true) {
  let scanner: Scanner = { ...freshScanner };
  let time = 5000;
  const out: { intent: Intent; suppress: boolean }[] = [];
  const keys = [...text].map((c) => key(c));
  if (enter) keys.push(key('Enter'));
  for (const k of keys) {
    time += gapMs;
    const r = classifyKey({ ...k, time, target }, { ...facts, searchBlank: false }, scanner);
    scanner = r.scanner;
    out.push({ intent: r.intent, suppress: r.suppress });
  }
  return out;
}

const bursts: { name: string; text: string; gap: number; target: KeyInput['target']; expect: Intent[]; suppressed: boolean[] }[] = [
  {
    name: 'a scanner on a button: the third key moves the burst to the search, Enter resolves the code',
    text: '78012', gap: 10, target: 'button',
    expect: [{ kind: 'none' }, { kind: 'none' }, { kind: 'scanToSearch', text: '780' }, { kind: 'scanToSearch', text: '7801' },
      { kind: 'scanToSearch', text: '78012' }, { kind: 'scanned', code: '78012' }],
    suppressed: [false, false, true, true, true, true],
  },
  {
    name: '30 ms apart counts as a scanner',
    text: '1234', gap: 30, target: 'other',
    expect: [{ kind: 'none' }, { kind: 'none' }, { kind: 'scanToSearch', text: '123' }, { kind: 'scanToSearch', text: '1234' },
      { kind: 'scanned', code: '1234' }],
    suppressed: [false, false, true, true, true],
  },
  {
    name: 'typing 200 ms apart is never a scanner',
    text: '12345', gap: 200, target: 'other',
    expect: Array(6).fill({ kind: 'none' }),
    suppressed: Array(6).fill(false),
  },
  {
    name: 'a burst of three then Enter is too short for a code',
    text: 'abc', gap: 10, target: 'other',
    expect: [{ kind: 'none' }, { kind: 'none' }, { kind: 'scanToSearch', text: 'abc' }, { kind: 'none' }],
    suppressed: [false, false, true, false],
  },
  {
    name: 'in the search field the keys type themselves and Enter is the field\'s',
    text: '7801', gap: 10, target: 'search',
    expect: [{ kind: 'none' }, { kind: 'none' }, { kind: 'none' }, { kind: 'none' }, { kind: 'searchEnter' }],
    suppressed: [false, false, false, false, true],
  },
];

for (const b of bursts) {
  test(b.name, () => {
    const got = typeKeys(b.text, b.gap, b.target);
    assert.deepEqual(got.map((g) => g.intent), b.expect);
    assert.deepEqual(got.map((g) => g.suppress), b.suppressed);
  });
}

test('a gap of more than 80 ms starts a new burst', () => {
  let scanner: Scanner = { ...freshScanner };
  for (const [c, t] of [['1', 1000], ['2', 1010], ['3', 1100], ['4', 1110]] as const) {
    scanner = classifyKey(key(c, { time: t }), facts, scanner).scanner;
  }
  assert.equal(scanner.buffer, '34');
  assert.equal(scanner.rapid, true);
});

const pastes: { text: string; target: KeyInput['target']; dialogOpen?: boolean; code: string | null }[] = [
  { text: ' 7801234567890 ', target: 'button', code: '7801234567890' },
  { text: 'ABC-123', target: 'editable', code: 'ABC-123' },
  { text: 'abc', target: 'other', code: null },
  { text: '7801234567890', target: 'search', code: null },
  { text: 'leche entera', target: 'other', code: null },
  { text: 'x'.repeat(33), target: 'other', code: null },
  { text: '1500', target: 'editable', dialogOpen: true, code: null },
];

for (const p of pastes) {
  test(`paste ${JSON.stringify(p.text)} into ${p.target}`, () => {
    assert.equal(classifyPaste(p.text, p.target, { ...facts, dialogOpen: p.dialogOpen ?? false }), p.code);
  });
}
