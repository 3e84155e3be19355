// A text field whose value the core holds. What is typed shows at once and is
// sent; the core's value replaces it only when the core changed it itself
// (a "Resto", a cleared field), not when it merely echoes what was typed.
import { useEffect, useRef, useState } from 'preact/hooks';

export function useCoreText(coreValue: string, send: (text: string) => void, filter: (text: string) => string = (t) => t) {
  const [text, setText] = useState(coreValue);
  const sent = useRef(new Set<string>());
  useEffect(() => {
    if (sent.current.has(coreValue)) {
      if (coreValue === text) sent.current.clear();
      return;
    }
    sent.current.clear();
    setText(coreValue);
  }, [coreValue]);
  const onInput = (typed: string) => {
    const next = filter(typed);
    setText(next);
    sent.current.add(next);
    send(next);
  };
  return [text, onInput] as const;
}

export const digitsOnly = (t: string) => t.replace(/[^0-9]/g, '');
