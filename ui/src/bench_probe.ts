// Bench-only, and only while the core says a bench runs (its "bench" topic):
// what the cashier sees of each key typed in a search field, timed in the
// page. For every key, the time from the key (its event's own timeStamp) to
// the first frame after the list showed the results of the text that key
// made; and every change of the count line ("N resultados · “text”"), so a
// bench can tell when a list is on screen. Reported with "view.benchFrame",
// through the one bridge protocol, the same in every window host.
import { send } from './intent';
import { topicState } from './store';

type Key = { at: number; text: string; lag: number };

// The text whose results the count line shows: the quoted part, or none.
function shownText(countText: string): string {
  const open = countText.lastIndexOf('“');
  const close = countText.lastIndexOf('”');
  return open >= 0 && close > open ? countText.slice(open + 1, close) : '';
}

export function startBenchProbe() {
  if (!(topicState<{ frames?: boolean }>('bench')?.frames ?? false)) return;
  let keyAt = 0;
  let keyLag = 0;
  const pending: Key[] = [];
  let lastCount = '';
  let waiting = false;

  window.addEventListener(
    'keydown',
    (e) => {
      keyAt = e.timeStamp;
      keyLag = performance.now() - e.timeStamp;
    },
    true,
  );
  window.addEventListener(
    'input',
    (e) => {
      const el = e.target;
      if (el instanceof HTMLInputElement && el.type === 'search' && keyAt) {
        pending.push({ at: keyAt, text: el.value.trim(), lag: keyLag });
        keyAt = 0;
      }
    },
    true,
  );

  // Runs after the frame that followed a change of the document, with the
  // count line as that frame drew it.
  const afterFrame = (frameStart: number, count: string) => {
    const now = performance.now();
    // The frame's own work: style, layout and painting after its callbacks.
    const frame = now - frameStart;
    if (count !== lastCount) {
      lastCount = count;
      send('view.benchFrame', { frame: { count, at: now } });
    }
    if (!count) return;
    const shown = shownText(count);
    let last = -1;
    pending.forEach((k, i) => {
      if (k.text === shown) last = i;
    });
    // Keys before the one shown were overtaken: what they made is on screen
    // only now.
    for (const k of pending.splice(0, last + 1)) {
      send('view.benchFrame', {
        frame: { key: k.text, painted: now - k.at, lag: k.lag, frame, overtaken: k.text !== shown },
      });
    }
  };
  new MutationObserver(() => {
    if (waiting) return;
    waiting = true;
    requestAnimationFrame(() => {
      // A change made after this is drawn by a later frame, checked again.
      waiting = false;
      const count = document.querySelector('.sale-count')?.textContent ?? '';
      const frameStart = performance.now();
      setTimeout(() => afterFrame(frameStart, count), 0);
    });
  }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
}
