// States the core worked out ahead for the next value of a field: the key's
// entry laid over the states it was worked out from, and only while the view
// holds exactly those and has sent nothing since that they lack (an arrow key
// or an add still on its way). The core's own states follow and replace them.
export type AheadState = {
  basis: Record<string, number>;
  entries: Record<string, Record<string, Record<string, unknown>>>;
};
export type Held = (topic: string) => { rev: number; state: unknown } | undefined;
// `handled`: the last call the core had taken up when it worked the entries
// out; `sent`: the last call the view has sent.
export type Calls = { handled: number; sent: number };

export function statesAhead(ahead: unknown, key: string, held: Held, calls: Calls): Map<string, unknown> | null {
  const a = ahead as AheadState | null | undefined;
  const entry = a?.entries?.[key];
  if (!a || !entry || calls.handled < calls.sent) return null;
  for (const [topic, rev] of Object.entries(a.basis)) if (held(topic)?.rev !== rev) return null;
  const out = new Map<string, unknown>();
  for (const [topic, changes] of Object.entries(entry)) out.set(topic, { ...(held(topic)?.state as object), ...changes });
  return out;
}

// Whether two JSON values are the same: the core's state that follows an
// entry laid over is most often exactly what is drawn already.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const y = b as unknown[];
    return a.length === y.length && a.every((v, i) => sameJson(v, y[i]));
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(x);
  return keys.length === Object.keys(y).length && keys.every((k) => k in y && sameJson(x[k], y[k]));
}
