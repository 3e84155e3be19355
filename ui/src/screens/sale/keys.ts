// What a key press on the sale screen *is*. Suppressing a key cannot wait for
// the core, so this is decided here, from the key, where it goes and a few
// facts the core published; what each intent does is the core's business.
import { freshBurst, typesCharacter, withCharacter, type Burst } from '../../scanner_burst';

export type KeyTarget = 'search' | 'editable' | 'button' | 'other';

export type KeyInput = {
  key: string; // KeyboardEvent.key
  code: string; // KeyboardEvent.code ("NumpadAdd" …)
  ctrl: boolean;
  alt: boolean;
  meta: boolean; // the Windows (or Command) key
  shift: boolean;
  target: KeyTarget;
  time: number; // ms, from the event
};

export type ScreenFacts = {
  shown: boolean; // the sale screen is the one shown
  dialogOpen: boolean; // removal, weight or mixed-payment dialog
  searchBlank: boolean;
  keysConfirm: boolean; // a cart, no confirmation running, not own consumption
  hasSelection: boolean;
};

export type Intent =
  | { kind: 'none' }
  | { kind: 'shortcut'; key: string } // "F1".."F6"
  | { kind: 'ctrlEnter' }
  | { kind: 'arrow'; dir: 'up' | 'down' }
  | { kind: 'plus' }
  | { kind: 'minus' }
  | { kind: 'scanToSearch'; text: string } // the burst so far becomes the search text
  | { kind: 'scanned'; code: string } // a burst ended with Enter outside the search field
  | { kind: 'searchEnter' }; // Enter in the search field

export type Classified = { intent: Intent; suppress: boolean; scanner: Burst };

// Further apart than this, a new burst starts.
export const BURST_GAP_MS = 80;

const FUNCTION_KEYS = new Set(['F1', 'F2', 'F3', 'F4', 'F5', 'F6']);
const none = (scanner: Burst, suppress = false): Classified => ({ intent: { kind: 'none' }, suppress, scanner });

function isPlus(k: KeyInput, facts: ScreenFacts): boolean {
  if (k.code === 'NumpadAdd') return true;
  return facts.searchBlank && (k.key === '+' || (k.shift && k.key === '='));
}

function isMinus(k: KeyInput, facts: ScreenFacts): boolean {
  if (k.code === 'NumpadSubtract') return true;
  return facts.searchBlank && k.key === '-';
}

export function classifyKey(k: KeyInput, facts: ScreenFacts, scanner: Burst): Classified {
  if (!facts.shown || facts.dialogOpen) return none(scanner);

  if (FUNCTION_KEYS.has(k.key)) return { intent: { kind: 'shortcut', key: k.key }, suppress: true, scanner };
  if (k.ctrl && k.key === 'Enter') {
    return facts.keysConfirm ? { intent: { kind: 'ctrlEnter' }, suppress: true, scanner } : none(scanner);
  }
  if (k.target === 'editable') return none(scanner);

  if (k.key === 'ArrowDown' || k.key === 'ArrowUp') {
    return { intent: { kind: 'arrow', dir: k.key === 'ArrowDown' ? 'down' : 'up' }, suppress: true, scanner };
  }
  if (facts.hasSelection) {
    if (isPlus(k, facts)) return { intent: { kind: 'plus' }, suppress: true, scanner };
    if (isMinus(k, facts)) return { intent: { kind: 'minus' }, suppress: true, scanner };
  }

  if (typesCharacter(k)) {
    const next = withCharacter(scanner, k.key, k.time, BURST_GAP_MS);
    if (next.rapid && [...next.buffer].length >= 3 && k.target !== 'search') {
      return { intent: { kind: 'scanToSearch', text: next.buffer }, suppress: true, scanner: next };
    }
    return none(next);
  }

  if (k.key === 'Enter' && !k.ctrl && !k.alt && !k.meta) {
    if (k.target === 'search') return { intent: { kind: 'searchEnter' }, suppress: true, scanner: { ...freshBurst } };
    const code = scanner.buffer.trim();
    if (scanner.rapid && [...code].length >= 4) {
      return { intent: { kind: 'scanned', code }, suppress: true, scanner: { ...freshBurst } };
    }
  }
  return none(scanner);
}

const CODE = /^[A-Za-z0-9-]{4,32}$/;

// A paste outside the search field that looks like a code: the code, else null.
export function classifyPaste(text: string, target: KeyTarget, facts: ScreenFacts): string | null {
  if (!facts.shown || facts.dialogOpen || target === 'search') return null;
  const code = text.trim();
  return CODE.test(code) ? code : null;
}

// Where a key or paste goes, from the element that has the keyboard.
export function targetOf(el: Element | null, searchField: Element | null): KeyTarget {
  if (!el) return 'other';
  if (el === searchField) return 'search';
  const tag = el.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return 'editable';
  if ((el as HTMLElement).isContentEditable || el.getAttribute('role') === 'listbox') return 'editable';
  if (tag === 'BUTTON') return 'button';
  return 'other';
}
