// The sale screen's keyboard: which control has it, the text being typed in
// the search field, the scanner's key timing, and what each key press or
// paste is (keys.ts). The core decides what the intents do.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { send } from '../../intent';
import { applyAhead } from '../../store';
import { freshBurst, type Burst } from '../../scanner_burst';
import { classifyKey, classifyPaste, targetOf, type ScreenFacts } from './keys';
import type { SaleState } from './types';

// After the search field lost the keyboard to nothing in particular, it takes
// it back this much later.
const RECLAIM_MS = 120;

function goesElsewhere(el: Element | null): boolean {
  if (!el || el === document.body) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || tag === 'BUTTON' || el.getAttribute('role') === 'listbox';
}

export type SaleKeyboard = {
  searchField: { current: HTMLInputElement | null };
  search: string;
  onSearchText: (text: string) => void;
  onSearchBlur: () => void;
  // Something other than the search field wants the keyboard (the received
  // amount, a toggle just pressed).
  holdKeyboard: () => void;
};

export function useSaleKeyboard(state: SaleState, shown: boolean): SaleKeyboard {
  const searchField = useRef<HTMLInputElement>(null);
  const [search, setSearch] = useState(state.search);
  const scanner = useRef<Burst>({ ...freshBurst });
  // Something other than the search field wants the keyboard (a dialog, the
  // received amount, a toggle just pressed).
  const hold = useRef(false);
  const latest = useRef({ state, search, shown });
  latest.current = { state, search, shown };

  const weightOrMixed = !!state.weight || !!state.mixed;

  const takeKeyboard = () => searchField.current?.focus();
  // The search text becomes `text` now, the caret after it, so the keys still
  // coming from a scanner land behind it.
  const searchBecomes = (text: string) => {
    setSearch(text);
    latest.current.search = text;
    const el = searchField.current;
    if (!el) return;
    el.value = text;
    el.focus();
    el.setSelectionRange(text.length, text.length);
  };
  const takeKeyboardNextFrame = () =>
    requestAnimationFrame(() => {
      const now = latest.current;
      if (!now.shown || now.state.dialogOpen || hold.current) return;
      takeKeyboard();
    });

  // The core replaced the search text (an add emptied it, a scan filled it).
  const searchRev = useRef(state.searchRev);
  useLayoutEffect(() => {
    if (state.searchRev === searchRev.current) return;
    searchRev.current = state.searchRev;
    setSearch(state.search);
  }, [state.searchRev]);

  // "Give the search field the keyboard" from the core: next frame.
  useEffect(() => {
    takeKeyboardNextFrame();
  }, [state.focusRev]);

  // The weight and mixed-payment dialogs hold the keyboard while open.
  const wasOpen = useRef(weightOrMixed);
  useEffect(() => {
    if (weightOrMixed && !wasOpen.current) hold.current = true;
    if (!weightOrMixed && wasOpen.current) {
      hold.current = false;
      takeKeyboardNextFrame();
    }
    wasOpen.current = weightOrMixed;
  }, [weightOrMixed]);

  // A finished confirmation gives the search field the keyboard for the next
  // sale, even after the received amount held it.
  const wasSaving = useRef(state.saving);
  useEffect(() => {
    if (wasSaving.current && !state.saving && !weightOrMixed) hold.current = false;
    wasSaving.current = state.saving;
  }, [state.saving]);

  // Becoming the screen shown: the search field has the keyboard next frame.
  useEffect(() => {
    if (!shown) return;
    const f = requestAnimationFrame(() => {
      if (!latest.current.state.dialogOpen) takeKeyboard();
    });
    return () => cancelAnimationFrame(f);
  }, [shown]);

  // Keys and pastes, seen before the focused control sees them.
  useEffect(() => {
    const facts = (): ScreenFacts => {
      const { state: s, search: text, shown: isShown } = latest.current;
      return {
        shown: isShown,
        // The frame's own dialog over this screen leaves the page behind it inert.
        dialogOpen: s.dialogOpen || !!searchField.current?.closest('[inert]'),
        searchBlank: text.trim() === '',
        keysConfirm: s.confirm.keysConfirm,
        hasSelection: s.selectedId != null,
      };
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      const target = targetOf(e.target as Element | null, searchField.current);
      const r = classifyKey(
        { key: e.key, code: e.code, ctrl: e.ctrlKey, alt: e.altKey, meta: e.metaKey, shift: e.shiftKey, target, time: e.timeStamp },
        facts(),
        scanner.current,
      );
      scanner.current = r.scanner;
      if (r.suppress) e.preventDefault();
      const intent = r.intent;
      switch (intent.kind) {
        case 'shortcut':
          send('sale.key', { key: intent.key });
          break;
        case 'ctrlEnter':
          send('sale.key', { key: 'ctrlEnter' });
          break;
        case 'arrow':
          send('sale.key', { key: intent.dir });
          break;
        case 'plus':
        case 'minus':
          send('sale.key', { key: intent.kind });
          break;
        case 'scanToSearch':
          searchBecomes(intent.text);
          send('sale.setSearch', { text: intent.text });
          break;
        case 'scanned':
          searchBecomes(intent.code);
          send('sale.scan', { code: intent.code });
          break;
        case 'searchEnter':
          send('sale.searchEnter', { text: searchField.current?.value ?? latest.current.search });
          break;
        default:
          break;
      }
    };
    const onPaste = (e: ClipboardEvent) => {
      const text = e.clipboardData?.getData('text') ?? '';
      const code = classifyPaste(text, targetOf(e.target as Element | null, searchField.current), facts());
      if (code == null) return;
      e.preventDefault();
      searchBecomes(code);
      send('sale.scan', { code });
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('paste', onPaste, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('paste', onPaste, true);
    };
  }, []);

  const onSearchText = (text: string) => {
    setSearch(text);
    latest.current.search = text;
    applyAhead('saleAhead', text);
    send('sale.setSearch', { text });
  };
  const onSearchBlur = () => {
    setTimeout(() => {
      const now = latest.current;
      if (!now.shown || now.state.dialogOpen || hold.current) return;
      if (document.activeElement === searchField.current || goesElsewhere(document.activeElement)) return;
      takeKeyboard();
    }, RECLAIM_MS);
  };
  const holdKeyboard = useCallback(() => {
    hold.current = true;
  }, []);

  return { searchField, search, onSearchText, onSearchBlur, holdKeyboard };
}
