// Put into every view test by run.mjs: a call the core refuses fails the test
// that made it, instead of going to a core that is not there.
import { afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { reportRefusalsTo, type Refusal } from '../src/intent';

const refused: Refusal[] = [];
reportRefusalsTo((r) => refused.push(r));

// The refusals so far, taken: a test about refusals takes those it made.
export function takeRefusals(): Refusal[] {
  return refused.splice(0);
}

afterEach(() => {
  assert.deepEqual(takeRefusals(), [], 'the core refused a call of the view');
});
