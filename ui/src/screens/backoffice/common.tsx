// Pieces the back-office screens share: focus on request and the receipt copy
// printed outside the shell.
import type { Ref } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { send } from '../../intent';
import { onEvent } from '../../store';

// Focuses the element whenever the core bumps focusRev. The bump may arrive
// before the frame shows the screen's slot, and a hidden field cannot take
// the focus: the request then waits for a drawing in which the field can be
// seen (the frame draws the screen again when it shows the slot).
export function useFocusOn(focusRev: number, ref: Ref<HTMLElement | null>) {
  const given = useRef(0);
  useEffect(() => {
    if (focusRev <= given.current || !ref || typeof ref !== 'object') return;
    const el = ref.current;
    if (!el || !el.isConnected || el.getClientRects().length === 0) return;
    el.focus();
    given.current = focusRev;
  });
}

// Outside the shell the core asks for the browser's print dialog with the
// event "<topic>Print"; the receipt is in the print area, drawn from the state.
export function PrintArea({ topic, area }: { topic: string; area: { text: string; width: number } | null }) {
  useEffect(
    () =>
      onEvent(`${topic}Print`, () => {
        window.addEventListener('afterprint', () => send(`${topic}.afterPrint`), { once: true });
        window.print();
      }),
    [topic],
  );
  if (!area) return null;
  return (
    <div class="print-area" data-width={area.width === 80 ? '80' : '58'} aria-hidden="true">
      {area.text}
    </div>
  );
}
