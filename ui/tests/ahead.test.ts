// An entry worked out ahead is laid over the states it started from, and
// only while the view holds those very states.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sameJson, statesAhead } from '../src/ahead';

const held = new Map<string, { rev: number; state: unknown }>([
  ['sale', { rev: 41, state: { search: 'lec', list: { countText: '2 resultados' }, cart: { count: 1 } } }],
  ['saleResults', { rev: 40, state: { rows: [5, 6], count: 2 } }],
]);
const ahead = {
  basis: { sale: 41, saleResults: 40 },
  entries: {
    lech: { sale: { search: 'lech', list: { countText: '1 resultado' }, selectedId: null }, saleResults: { rows: [5], count: 1 } },
    le: { sale: { search: 'le' } },
  },
};

// The core had taken up call 7 when it worked the entries out.
const upToDate = { handled: 7, sent: 7 };

const cases: { name: string; ahead: unknown; key: string; calls?: { handled: number; sent: number }; want: Record<string, unknown> | null }[] = [
  {
    name: 'changed members replace, the rest stays',
    ahead,
    key: 'lech',
    want: {
      sale: { search: 'lech', list: { countText: '1 resultado' }, cart: { count: 1 }, selectedId: null },
      saleResults: { rows: [5], count: 1 },
    },
  },
  { name: 'only the topics the entry changes', ahead, key: 'le', want: { sale: { search: 'le', list: { countText: '2 resultados' }, cart: { count: 1 } } } },
  { name: 'a key not worked out', ahead, key: 'lecx', want: null },
  { name: 'a state newer than the basis', ahead: { ...ahead, basis: { sale: 41, saleResults: 39 } }, key: 'lech', want: null },
  { name: 'a basis topic the view lacks', ahead: { ...ahead, basis: { sale: 41, other: 1 } }, key: 'lech', want: null },
  { name: 'nothing ahead yet', ahead: undefined, key: 'lech', want: null },
  { name: 'a call sent since (an arrow key, an add) is not in the basis', ahead, key: 'lech', calls: { handled: 7, sent: 8 }, want: null },
];

for (const c of cases) {
  test(c.name, () => {
    const got = statesAhead(c.ahead, c.key, (t) => held.get(t), c.calls ?? upToDate);
    assert.deepEqual(got && Object.fromEntries(got), c.want);
  });
}

test('the same JSON, whatever the key order; any other value differs', () => {
  const a = { list: { countText: '1 resultado', selectedRow: 5 }, rows: [1, 2], id: null };
  assert.equal(sameJson(a, { id: null, rows: [1, 2], list: { selectedRow: 5, countText: '1 resultado' } }), true);
  for (const other of [
    { ...a, id: 'x' },
    { ...a, rows: [1, 2, 3] },
    { ...a, rows: { 0: 1, 1: 2 } },
    { ...a, list: { countText: '1 resultado' } },
    { ...a, extra: undefined },
    [a],
    null,
  ])
    assert.equal(sameJson(a, other), false, JSON.stringify(other));
});
