// Pieces the back-office screens share: focus on request, the search field,
// and the receipt copy printed outside the shell.
import type { JSX, Ref } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { call } from '../../transport';
import { onEvent } from '../../store';

// A field whose value the core owns. What is typed shows at once and is sent.
// The core's echoes of what was typed may arrive late (after the answer to a
// later change), so an echo of an earlier typed value is not taken; the echo
// of the last one ends the exchange. Any other value is the core's own (digits
// only, a cleared form) and replaces the text. `shown` gives what the field
// keeps of a keystroke at once, so that its echo is recognised.
export function useTypedText(
  core: string,
  rev: number,
  send: (text: string) => unknown,
  shown: (text: string) => string = (t) => t,
): [string, (text: string) => void] {
  const [text, setText] = useState(core);
  const typed = useRef<string[]>([]);
  useEffect(() => {
    const list = typed.current;
    if (list.length > 0 && core === list[list.length - 1]) {
      typed.current = [];
      return;
    }
    if (list.includes(core)) return;
    typed.current = [];
    setText(core);
  }, [core, rev]);
  const change = (input: string) => {
    const value = shown(input);
    setText(value);
    typed.current.push(value);
    send(value);
  };
  return [text, change];
}

// Focuses the element whenever the core bumps focusRev (and the screen is shown).
export function useFocusOn(focusRev: number, ref: Ref<HTMLElement | null>) {
  useEffect(() => {
    if (focusRev > 0 && ref && typeof ref === 'object' && ref.current) ref.current.focus();
  }, [focusRev]);
}

// The search field of a screen's header or list column.
export function SearchField({
  inputRef,
  label,
  placeholder,
  value,
  onText,
  onKeyDown,
}: {
  inputRef: Ref<HTMLInputElement>;
  label: string;
  placeholder: string;
  value: string;
  onText: (text: string) => void;
  onKeyDown?: JSX.KeyboardEventHandler<HTMLInputElement>;
}) {
  return (
    <input
      ref={inputRef}
      class="field-input screen-search"
      type="search"
      aria-label={label}
      placeholder={placeholder}
      value={value}
      onInput={(e) => onText((e.currentTarget as HTMLInputElement).value)}
      onKeyDown={onKeyDown}
    />
  );
}

export const send = (cmd: string, args?: Record<string, unknown>) => call(cmd, args).catch(() => {});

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
