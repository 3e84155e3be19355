// Pieces the back-office screens share: focus on request, the search field,
// and the receipt copy printed outside the shell.
import type { JSX, Ref } from 'preact';
import { useEffect } from 'preact/hooks';
import { call } from '../../transport';
import { onEvent } from '../../store';

export { useCoreText } from '../sale/core_text';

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
