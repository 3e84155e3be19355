// The sale screen ("Venta"): catalog panel on the left, the cart with its
// total, payment and confirm button on the right, always in view. Everything
// it shows comes from the core's "sale", "saleResults", "saleCatalog" and
// "saleCatalogPatch" topics; the view keeps only the keyboard: where the focus is, the text being
// typed, the scanner's key timing, and what each key press is (keys.ts).
import { memo } from 'preact/compat';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { call } from '../../transport';
import { applyAhead, onEvent, useTopic } from '../../store';
import { Badge, Button, Toast } from '../../components';
import { classifyKey, classifyPaste, freshScanner, targetOf, type Scanner, type ScreenFacts } from './keys';
import { ResultList } from './result_list';
import { FailedWork, MixedDialog, RemovalDialog, WeightDialog } from './dialogs';
import { useSaleText } from './sale_text';
import type { CatalogPatchTopic, CatalogTopic, ResultsTopic, SaleState } from './types';

const send = (cmd: string, args: Record<string, unknown> = {}) => call(`sale.${cmd}`, args).catch(() => {});

// After the search field lost the keyboard to nothing in particular, it takes
// it back this much later.
const RECLAIM_MS = 120;

function goesElsewhere(el: Element | null): boolean {
  if (!el || el === document.body) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || tag === 'BUTTON' || el.getAttribute('role') === 'listbox';
}

export function SaleScreen({ shown }: { shown: boolean }) {
  const { state } = useTopic<SaleState>('sale');
  const { state: results } = useTopic<ResultsTopic>('saleResults');
  const { state: catalog } = useTopic<CatalogTopic>('saleCatalog');
  const { state: patch } = useTopic<CatalogPatchTopic>('saleCatalogPatch');
  if (!state) return <div class="sale-screen sale-screen-waiting" hidden={!shown} />;
  return <SaleView state={state} results={results} catalog={catalog} patch={patch} shown={shown} />;
}

function SaleView({
  state,
  results,
  catalog,
  patch,
  shown,
}: {
  state: SaleState;
  results?: ResultsTopic;
  catalog?: CatalogTopic;
  patch?: CatalogPatchTopic;
  shown: boolean;
}) {
  const searchField = useRef<HTMLInputElement>(null);
  const [search, setSearch] = useState(state.search);
  const scanner = useRef<Scanner>({ ...freshScanner });
  // Something other than the search field wants the keyboard (a dialog, the
  // received amount, a toggle just pressed).
  const hold = useRef(false);
  const latest = useRef({ state, search, shown });
  latest.current = { state, search, shown };

  const dialogOpen = state.dialogOpen;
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
          send('key', { key: intent.key });
          break;
        case 'ctrlEnter':
          send('key', { key: 'ctrlEnter' });
          break;
        case 'arrow':
          send('key', { key: intent.dir });
          break;
        case 'plus':
        case 'minus':
          send('key', { key: intent.kind });
          break;
        case 'scanToSearch':
          searchBecomes(intent.text);
          send('setSearch', { text: intent.text });
          break;
        case 'scanned':
          searchBecomes(intent.code);
          send('scan', { code: intent.code });
          break;
        case 'searchEnter':
          send('searchEnter', { text: searchField.current?.value ?? latest.current.search });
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
      send('scan', { code });
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('paste', onPaste, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('paste', onPaste, true);
    };
  }, []);

  // The window hidden or the document going away: the core keeps the draft.
  useEffect(() => {
    const onHidden = () => {
      if (document.visibilityState === 'hidden') send('leaving');
    };
    const onPageHide = () => send('leaving');
    document.addEventListener('visibilitychange', onHidden);
    window.addEventListener('pagehide', onPageHide);
    return () => {
      document.removeEventListener('visibilitychange', onHidden);
      window.removeEventListener('pagehide', onPageHide);
    };
  }, []);

  // Outside the desktop shell the core asks for the browser's print dialog;
  // the receipt is already in the hidden print area.
  useEffect(
    () =>
      onEvent('salePrint', () => {
        const after = () => send('afterPrint');
        window.addEventListener('afterprint', after, { once: true });
        window.print();
      }),
    [],
  );

  const onSearchInput = (e: Event) => {
    const text = (e.currentTarget as HTMLInputElement).value;
    setSearch(text);
    latest.current.search = text;
    applyAhead('saleAhead', text);
    send('setSearch', { text });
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

  const h = state.header;
  return (
    <div class="sale-screen" hidden={!shown}>
      <header class="sale-header">
        <div class="sale-header-main">
          <h1 class="sale-title">{h.title}</h1>
          {h.offline ? <Badge tone="error">Sin conexión</Badge> : null}
          {h.savedCatalog ? <Badge tone="info">Catálogo guardado</Badge> : null}
          {h.pending ? <Badge tone="warning">{h.pending}</Badge> : null}
          {h.noRegister ? <Badge tone="warning">Sin caja</Badge> : null}
          {h.registerName ? <span class="sale-register">{` · ${h.registerName}`}</span> : null}
        </div>
        <span class="sale-user">{h.user}</span>
      </header>

      {state.removal ? <RemovalDialog removal={state.removal} /> : null}

      <div class="sale-failed">
        <FailedWork failed={state.failed} />
      </div>

      {state.message ? (
        <Toast top tone="error">
          {state.message}
        </Toast>
      ) : null}

      <section class="sale-catalog" aria-label="Catálogo">
        <input
          ref={searchField}
          class="field-input sale-search"
          type="search"
          value={search}
          placeholder="Pistola o teclado: escanea o escribe aquí"
          aria-label="Buscar producto o escanear código"
          autoComplete="off"
          spellcheck={false}
          onInput={onSearchInput}
          onBlur={onSearchBlur}
        />
        {state.categories.length > 0 ? (
          <div class="sale-chips" role="group" aria-label="Categorías">
            <button
              type="button"
              class={state.categories.some((c) => c.chosen) ? 'chip' : 'chip chip-on'}
              aria-pressed={!state.categories.some((c) => c.chosen)}
              onClick={() => send('chooseCategory', { categoryId: null })}
            >
              Todas
            </button>
            {state.categories.map((c) => (
              <button
                key={c.id}
                type="button"
                class={c.chosen ? 'chip chip-on' : 'chip'}
                aria-pressed={c.chosen}
                onClick={() => send('chooseCategory', { categoryId: c.id })}
              >
                {c.name}
              </button>
            ))}
          </div>
        ) : null}
        {state.favorites.length > 0 ? (
          <div class="sale-chips sale-favorites" role="group" aria-label="Favoritos">
            <span class="sale-chips-label">Favoritos:</span>
            {state.favorites.map((f) => (
              <button key={f.id} type="button" class="chip chip-fav" title={f.name} onClick={() => send('addProduct', { productId: f.id })}>
                {f.name}
              </button>
            ))}
          </div>
        ) : null}
        <ResultsArea state={state} results={results} catalog={catalog} patch={patch} />
      </section>

      <CartPanel
        cart={state.cart}
        confirm={state.confirm}
        ownConsumption={state.ownConsumption}
        payment={state.payment}
        total={state.total}
        totalHint={state.totalHint}
        shortcutHint={state.shortcutHint}
        keysHint={state.keysHint}
        reprint={state.reprint}
        holdKeyboard={holdKeyboard}
      />

      {state.weight ? <WeightDialog weight={state.weight} /> : null}
      {state.mixed ? <MixedDialog mixed={state.mixed} /> : null}

      <div class="print-area" data-width={state.printArea?.width === 80 ? '80' : '58'} aria-hidden="true">
        {state.printArea?.text ?? ''}
      </div>
    </div>
  );
}

function ResultsArea({
  state,
  results,
  catalog,
  patch,
}: {
  state: SaleState;
  results?: ResultsTopic;
  catalog?: CatalogTopic;
  patch?: CatalogPatchTopic;
}) {
  const list = state.list;
  if (list.state === 'loading') return <p class="sale-list-note">Cargando…</p>;
  if (list.state === 'empty') {
    return (
      <div class="sale-list-note">
        <p>Aún no hay productos en esta sucursal.</p>
        {list.canOpenPanel ? (
          <Button variant="primary" onClick={() => call('frame.openWebPanel').catch(() => {})}>
            Ir al panel de productos
          </Button>
        ) : (
          <p class="muted">Pide a tu administrador que cargue productos en el panel.</p>
        )}
      </div>
    );
  }
  if (list.state === 'noMatch') return <p class="sale-list-note">Ningún producto coincide con la búsqueda.</p>;
  return (
    <>
      <p class="sale-count">{list.countText}</p>
      <ResultList
        catalog={catalog}
        patch={patch}
        results={results}
        favoriteIds={state.favoriteIds}
        selectedRow={list.selectedRow}
        selectedPosition={list.selectedPosition}
      />
    </>
  );
}

// Drawn again only when one of its parts changed: a keystroke's results leave
// them as they were.
type CartProps = Pick<
  SaleState,
  'cart' | 'confirm' | 'ownConsumption' | 'payment' | 'total' | 'totalHint' | 'shortcutHint' | 'keysHint' | 'reprint'
> & {
  holdKeyboard: () => void;
};
const CartPanel = memo(function CartPanel({ holdKeyboard, ...state }: CartProps) {
  const lines = useRef<HTMLDivElement>(null);
  const selected = state.cart.lines.find((l) => l.selected)?.productId;
  // The selected line shows, moving the list as little as needed.
  useLayoutEffect(() => {
    if (!selected) return;
    lines.current?.querySelector('.cart-line-selected')?.scrollIntoView({ block: 'nearest' });
  }, [selected, state.cart.count]);

  return (
    <section class="sale-cart" aria-label="Carrito">
      <header class="sale-cart-head">
        <h2 class="sale-cart-title">Carrito</h2>
        {state.cart.count > 0 ? <Badge tone="brand">{state.cart.count}</Badge> : null}
      </header>
      <div class="sale-cart-lines" ref={lines}>
        {state.cart.count === 0 ? (
          <div class="sale-cart-empty">
            <svg viewBox="0 0 24 24" width="56" height="56" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">
              <path d="M3 4h2l2.4 11.2a1.5 1.5 0 0 0 1.5 1.2h8.7a1.5 1.5 0 0 0 1.5-1.1L21 8H6.2" />
              <circle cx="9.5" cy="20" r="1.3" />
              <circle cx="17" cy="20" r="1.3" />
            </svg>
            <p>Agregá productos. Cuando el cliente pague en el POS físico, confirmá la venta aquí.</p>
          </div>
        ) : (
          state.cart.lines.map((l) => (
            <div
              key={l.productId}
              class={l.selected ? 'cart-line cart-line-selected' : 'cart-line'}
              data-product={l.productId}
              onClick={() => send('selectProduct', { productId: l.productId })}
            >
              <div class="cart-line-text">
                <span class="cart-line-name">{l.name}</span>
                <span class="cart-line-detail">{l.detail}</span>
              </div>
              <div class="cart-line-controls" onClick={(e) => e.stopPropagation()}>
                {l.weighed ? (
                  <>
                    <Button class="cart-step" onClick={() => send('editWeight', { productId: l.productId })}>
                      Editar
                    </Button>
                    <Button
                      class="cart-step"
                      aria-label={`Quitar ${l.name}`}
                      onClick={() => send('askRemoval', { productId: l.productId })}
                    >
                      ×
                    </Button>
                  </>
                ) : (
                  <>
                    <Button
                      class="cart-step"
                      aria-label={`Quitar uno de ${l.name}`}
                      onClick={() => send('adjustLine', { productId: l.productId, delta: -1 })}
                    >
                      −
                    </Button>
                    <span class="cart-qty">{l.quantity}</span>
                    <Button
                      class="cart-step"
                      aria-label={`Agregar uno de ${l.name}`}
                      onClick={() => send('adjustLine', { productId: l.productId, delta: 1 })}
                    >
                      +
                    </Button>
                  </>
                )}
              </div>
              <span class="cart-line-total">{l.total}</span>
            </div>
          ))
        )}
      </div>

      <footer class="sale-cart-foot">
        <div class="sale-total">
          <span class="sale-total-label">Total</span>
          <strong class="sale-total-amount" data-testid="sale-total">
            {state.total}
          </strong>
        </div>
        {state.totalHint ? <p class="sale-total-hint">{state.totalHint}</p> : null}
        {state.payment ? <PaymentControls payment={state.payment} holdKeyboard={holdKeyboard} /> : null}
        <div class="sale-confirm-row">
          <Button
            variant="primary"
            size="large"
            class="sale-confirm"
            disabled={state.confirm.disabled}
            onClick={() => send('confirm')}
          >
            {state.confirm.label}
          </Button>
          <Button
            class={state.ownConsumption ? 'sale-own sale-own-on' : 'sale-own'}
            aria-pressed={state.ownConsumption}
            disabled={state.confirm.ownConsumptionDisabled}
            onClick={() => send('toggleOwnConsumption')}
          >
            Consumo propio
          </Button>
        </div>
        <p class="sale-hints">
          {state.shortcutHint}
          <br />
          {state.keysHint}
        </p>
        {state.reprint ? (
          <button type="button" class="sale-reprint" onClick={() => send('reprint')}>
            Reimprimir ticket
          </button>
        ) : null}
      </footer>
    </section>
  );
});

function PaymentControls({ payment, holdKeyboard }: { payment: NonNullable<SaleState['payment']>; holdKeyboard: () => void }) {
  const [received, onReceived] = useSaleText(payment.receivedText, (text) => send('setReceivedText', { text }));
  return (
    <div class="sale-payment">
      <div class="sale-methods" role="group" aria-label="Forma de pago">
        {payment.methods.map((m) => {
          const [name, key] = m.label.split(' · ');
          return (
            <button
              key={m.code}
              type="button"
              class={m.chosen ? 'method method-on' : 'method'}
              aria-pressed={m.chosen}
              data-method={m.code}
              onClick={() => send('setPaymentMethod', { method: m.code })}
            >
              <span class="method-name">{name}</span>
              {key ? (
                <>
                  <span class="visually-hidden"> · </span>
                  <span class="method-key">{key}</span>
                </>
              ) : null}
            </button>
          );
        })}
      </div>
      {payment.breakdownLabel ? (
        <Button block class="sale-breakdown" onClick={() => send('editBreakdown')}>
          {payment.breakdownLabel}
        </Button>
      ) : null}
      <div class="sale-toggles">
        <Toggle
          label="Imprimir ticket al confirmar"
          on={payment.printOnConfirm}
          onPress={() => {
            holdKeyboard();
            send('setPrintOnConfirm', { on: !payment.printOnConfirm });
          }}
        />
        <Toggle
          label="Monto recibido / vuelto"
          on={payment.showReceived}
          onPress={() => {
            holdKeyboard();
            send('setShowReceived', { on: !payment.showReceived });
          }}
        />
      </div>
      {payment.receivedField ? (
        <div class="sale-received">
          <label class="sale-received-field">
            <span class="field-label">Monto recibido</span>
            <input
              class="field-input"
              inputMode="numeric"
              placeholder="Ej. 5000"
              autoComplete="off"
              value={received}
              onFocus={holdKeyboard}
              onInput={(e) => onReceived((e.currentTarget as HTMLInputElement).value)}
            />
          </label>
          {payment.change ? <strong class="sale-change">{payment.change}</strong> : null}
        </div>
      ) : null}
    </div>
  );
}

function Toggle({ label, on, onPress }: { label: string; on: boolean; onPress: () => void }) {
  return (
    <button type="button" role="switch" aria-checked={on} class={on ? 'toggle toggle-on' : 'toggle'} onClick={onPress}>
      <span class="toggle-track" aria-hidden="true">
        <span class="toggle-thumb" />
      </span>
      <span class="toggle-label">{label}</span>
    </button>
  );
}
