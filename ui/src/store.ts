// The latest state of every topic, as the core published it. The view only
// reads it; every change comes from the core.
import { useEffect, useState } from 'preact/hooks';
import { sameJson, statesAhead } from './ahead';
import { call, connect, lastCallId, type Pushed } from './transport';

// handled: the id of the last call the core had taken up when it made the state.
// ahead: the state is an entry worked out ahead, laid over the core's.
type Entry = { rev: number; state: unknown; handled: number; ahead?: boolean };
type EventListener = (event: Record<string, unknown>) => void;

const topics = new Map<string, Entry>();
const topicListeners = new Map<string, Set<() => void>>();
const eventListeners = new Map<string, Set<EventListener>>();

function apply(topic: string, rev: number, state: unknown, handled = 0) {
  const current = topics.get(topic);
  if (current && current.rev >= rev) return; // stale or replayed
  // The core's state that follows an entry laid over is most often the one
  // drawn: drawing it again would only hold up the next frame.
  if (current?.ahead && sameJson(current.state, state)) {
    topics.set(topic, { rev, state: current.state, handled });
    return;
  }
  topics.set(topic, { rev, state, handled });
  topicListeners.get(topic)?.forEach((fn) => fn());
}

function onPushed(message: Pushed) {
  if ('topic' in message) {
    const m = message as { topic: string; rev: number; state: unknown; handled?: number };
    apply(m.topic, m.rev, m.state, m.handled);
  } else {
    eventListeners.get(String(message.event))?.forEach((fn) => fn(message));
  }
}

type Hello = { states: { topic: string; rev: number; state: unknown; handled?: number }[] };

// A first call can reach the window before it has taken this document's
// address and be refused; without the states the page would stay blank, so
// it asks again a few times.
async function hello(): Promise<Hello> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await call<Hello>('bridge.hello');
    } catch (e) {
      if (attempt >= 20) throw e;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
  }
}

export async function startStore() {
  connect(onPushed);
  for (const s of (await hello()).states) apply(s.topic, s.rev, s.state, s.handled);
}

// The core's states ahead under `aheadTopic` for a field now holding `key`,
// shown at once: the frame of the key shows them. Once per ahead state: the
// core's own states are on their way after that.
let aheadUsed = -1;
export function applyAhead(aheadTopic: string, key: string): boolean {
  const ahead = topics.get(aheadTopic);
  if (!ahead || ahead.rev === aheadUsed) return false;
  const states = statesAhead(ahead.state, key, (t) => topics.get(t), { handled: ahead.handled, sent: lastCallId() });
  if (!states) return false;
  aheadUsed = ahead.rev;
  for (const [topic, state] of states) {
    const held = topics.get(topic);
    if (!held) continue;
    topics.set(topic, { ...held, state, ahead: true });
    topicListeners.get(topic)?.forEach((fn) => fn());
  }
  return true;
}

export function useTopic<T>(topic: string): { state: T | undefined; rev: number; handled: number } {
  const [, bump] = useState(0);
  const entry = topics.get(topic);
  const drawnRev = entry?.rev ?? 0;
  useEffect(() => {
    const fn = () => bump((n) => n + 1);
    let set = topicListeners.get(topic);
    if (!set) topicListeners.set(topic, (set = new Set()));
    set.add(fn);
    // A state that arrived between the drawing and this subscription.
    if ((topics.get(topic)?.rev ?? 0) !== drawnRev) fn();
    return () => set!.delete(fn);
  }, [topic]);
  return { state: entry?.state as T | undefined, rev: entry?.rev ?? 0, handled: entry?.handled ?? 0 };
}

// The latest state of a topic, outside a component.
export function topicState<T>(topic: string): T | undefined {
  return topics.get(topic)?.state as T | undefined;
}

export function onEvent(name: string, fn: EventListener): () => void {
  let set = eventListeners.get(name);
  if (!set) eventListeners.set(name, (set = new Set()));
  set.add(fn);
  return () => set!.delete(fn);
}
