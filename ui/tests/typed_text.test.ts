// A field whose value the core owns: what is typed stays on screen until the
// core has taken it up, whatever older states arrive meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TypedText, digitsOnly } from '../src/typed_text';

// A keystroke leaving `text` in the field (sent with the next call id), or a
// state of the core with its value and the last call it had taken up; then
// what the field shows.
type Step = { type: string } | { state: string; handled: number };
// `keep`: what the field keeps of a keystroke (the amount keeps digits only).
type Case = { name: string; start: string; keep?: (text: string) => string; steps: [Step, string][] };

const cases: Case[] = [
  {
    name: 'late echoes of the amount, one of them repeated by a dropped "."',
    start: '',
    keep: digitsOnly,
    steps: [
      [{ type: '4' }, '4'], // call 1
      [{ type: '4.' }, '4'], // call 2 sends "4" again
      [{ state: '4', handled: 1 }, '4'],
      [{ type: '4.0' }, '40'], // call 3
      [{ state: '4', handled: 2 }, '40'],
      [{ type: '4.00' }, '400'], // call 4
      [{ type: '4.000' }, '4000'], // call 5
      [{ state: '40', handled: 3 }, '4000'],
      [{ state: '4000', handled: 5 }, '4000'],
    ],
  },
  {
    name: 'a state made before the first keystroke reached the core (a reload, a timer)',
    start: '',
    steps: [
      [{ type: '1' }, '1'],
      [{ state: '', handled: 0 }, '1'],
      [{ type: '12' }, '12'],
      [{ state: '1', handled: 1 }, '12'],
      [{ state: '12', handled: 2 }, '12'],
    ],
  },
  {
    name: "the core's own value once it took the last text (a cleared form, its own cleaning)",
    start: '',
    steps: [
      [{ type: 'Uber' }, 'Uber'],
      [{ state: 'Ube', handled: 1 }, 'Ube'],
      [{ state: '', handled: 7 }, ''],
      [{ state: 'Vuelto', handled: 7 }, 'Vuelto'],
    ],
  },
];

for (const c of cases) {
  test(c.name, () => {
    const field = new TypedText(c.start);
    let callId = 0;
    for (const [step, shown] of c.steps) {
      if ('type' in step) field.typed((c.keep ?? ((t) => t))(step.type), ++callId);
      else field.published(step.state, step.handled);
      assert.equal(field.text, shown, JSON.stringify(step));
    }
  });
}

test('published answers whether the field must be drawn again', () => {
  const field = new TypedText('');
  field.typed('4', 1);
  assert.equal(field.published('', 0), false);
  assert.equal(field.published('4', 1), false);
  assert.equal(field.published('', 2), true);
});
