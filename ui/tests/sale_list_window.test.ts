// The result list draws only what shows, and scrolls as little as needed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { missingRows, scrollToShow, visibleRows } from '../src/screens/sale/list_window';

const windows: { name: string; args: [number, number, number, number, number]; expect: { first: number; last: number } }[] = [
  { name: 'top of 100000 rows draws a screenful and the overscan', args: [0, 400, 50, 100000, 4], expect: { first: 0, last: 12 } },
  { name: 'scrolled half a row keeps the partly hidden row', args: [125, 400, 50, 100000, 0], expect: { first: 2, last: 11 } },
  { name: 'the end is clamped to the count', args: [4999600, 400, 50, 100000, 4], expect: { first: 99988, last: 100000 } },
  { name: 'fewer rows than the view', args: [0, 400, 50, 3, 4], expect: { first: 0, last: 3 } },
  { name: 'no rows', args: [0, 400, 50, 0, 4], expect: { first: 0, last: 0 } },
  { name: 'a scroll position left over from a longer list', args: [10000, 400, 50, 5, 4], expect: { first: 5, last: 5 } },
];

for (const w of windows) {
  test(w.name, () => assert.deepEqual(visibleRows(...w.args), w.expect));
}

const scrolls: { name: string; args: [number, number, number, number]; expect: number }[] = [
  { name: 'a row in view does not scroll', args: [3, 100, 400, 50], expect: 100 },
  { name: 'a row above comes to the top', args: [1, 100, 400, 50], expect: 50 },
  { name: 'a row below comes to the bottom', args: [12, 100, 400, 50], expect: 250 },
  { name: 'a row partly hidden at the bottom shows whole', args: [9, 90, 400, 50], expect: 100 },
  { name: 'the first row after a wrap', args: [0, 4000, 400, 50], expect: 0 },
];

for (const s of scrolls) {
  test(s.name, () => assert.equal(scrollToShow(...s.args), s.expect));
}

const asks: { name: string; args: [{ first: number; last: number }, number, number, number]; expect: boolean }[] = [
  { name: 'rows within the ranked part are there', args: [{ first: 0, last: 12 }, 0, 120, 5000], expect: false },
  { name: 'scrolling past the ranked part asks', args: [{ first: 110, last: 130 }, 0, 120, 5000], expect: true },
  { name: 'above the ranked part asks', args: [{ first: 40, last: 60 }, 50, 120, 5000], expect: true },
  { name: 'the end of a short list is all there', args: [{ first: 100, last: 130 }, 0, 110, 110], expect: false },
  { name: 'nothing drawn asks nothing', args: [{ first: 0, last: 0 }, 0, 0, 0], expect: false },
];

for (const a of asks) {
  test(a.name, () => assert.equal(missingRows(...a.args), a.expect));
}
