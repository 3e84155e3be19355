// What a field whose value the core owns shows. What is typed shows at once
// and is sent; a state of the core replaces it only once the core has taken
// up the last text sent. A state made before that (an echo of an earlier
// keystroke, a reload or a timer that fired meanwhile) is older than what is
// shown, whatever value it carries.
import { useEffect, useRef, useState } from 'preact/hooks';
import { lastCallId } from './transport';

export class TypedText {
  private waitingFor = 0;

  constructor(public text: string) {}

  // Typed text, sent to the core with the call id `callId`.
  typed(text: string, callId: number) {
    this.text = text;
    this.waitingFor = callId;
  }

  // A state of the core: the field's value in it, and the id of the last call
  // the core had taken up when it made it. True when the text changed.
  published(value: string, handled: number): boolean {
    if (handled < this.waitingFor || value === this.text) return false;
    this.text = value;
    return true;
  }
}

// The hook form: `handled` comes with the topic's state. `shown` gives what
// the field keeps of a keystroke at once; when it drops something the field
// is drawn again, so the dropped characters do not stay on screen.
export function useTypedText(
  core: string,
  handled: number,
  send: (text: string) => unknown,
  shown: (text: string) => string = (t) => t,
): [string, (text: string) => void] {
  const field = useRef<TypedText | null>(null);
  if (!field.current) field.current = new TypedText(core);
  const [, redraw] = useState(0);
  useEffect(() => {
    if (field.current!.published(core, handled)) redraw((n) => n + 1);
  }, [core, handled]);
  const change = (input: string) => {
    const value = shown(input);
    send(value);
    field.current!.typed(value, lastCallId());
    redraw((n) => n + 1);
  };
  return [field.current.text, change];
}

export const digitsOnly = (t: string) => t.replace(/[^0-9]/g, '');
