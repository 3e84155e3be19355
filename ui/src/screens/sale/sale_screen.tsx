// The sale screen ("Venta"): catalog panel on the left, the cart with its
// total, payment and confirm button on the right, always in view. Everything
// it shows comes from the core's "sale" and "saleResults" topics; the view
// keeps only the keyboard (use_sale_keyboard.ts).
import { useEffect } from 'preact/hooks';
import { Badge, Button, SearchField, Toast } from '../../components';
import { send } from '../../intent';
import { onEvent, useTopic } from '../../store';
import { CartPanel } from './cart_panel';
import { FailedWork, MixedDialog, RemovalDialog, WeightDialog } from './dialogs';
import { ResultList } from './result_list';
import { useSaleKeyboard } from './use_sale_keyboard';
import type { ResultsTopic, SaleState } from './types';

export function SaleScreen({ shown }: { shown: boolean }) {
  const { state } = useTopic<SaleState>('sale');
  const { state: results } = useTopic<ResultsTopic>('saleResults');
  if (!state) return <div class="sale-screen sale-screen-waiting" hidden={!shown} />;
  return <SaleView state={state} results={results} shown={shown} />;
}

function SaleView({
  state,
  results,
  shown,
}: {
  state: SaleState;
  results?: ResultsTopic;
  shown: boolean;
}) {
  const keyboard = useSaleKeyboard(state, shown);

  // The window hidden or the document going away: the core keeps the draft.
  useEffect(() => {
    const onHidden = () => {
      if (document.visibilityState === 'hidden') send('sale.leaving');
    };
    const onPageHide = () => send('sale.leaving');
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
        const after = () => send('sale.afterPrint');
        window.addEventListener('afterprint', after, { once: true });
        window.print();
      }),
    [],
  );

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
        <SearchField
          inputRef={keyboard.searchField}
          class="sale-search"
          value={keyboard.search}
          placeholder="Pistola o teclado: escanea o escribe aquí"
          label="Buscar producto o escanear código"
          onText={keyboard.onSearchText}
          onBlur={keyboard.onSearchBlur}
        />
        {state.categories.length > 0 ? (
          <div class="sale-chips" role="group" aria-label="Categorías">
            <button
              type="button"
              class={state.categories.some((c) => c.chosen) ? 'chip' : 'chip chip-on'}
              aria-pressed={!state.categories.some((c) => c.chosen)}
              onClick={() => send('sale.chooseCategory', { categoryId: null })}
            >
              Todas
            </button>
            {state.categories.map((c) => (
              <button
                key={c.id}
                type="button"
                class={c.chosen ? 'chip chip-on' : 'chip'}
                aria-pressed={c.chosen}
                onClick={() => send('sale.chooseCategory', { categoryId: c.id })}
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
              <button key={f.id} type="button" class="chip chip-fav" title={f.name} onClick={() => send('sale.addProduct', { productId: f.id })}>
                {f.name}
              </button>
            ))}
          </div>
        ) : null}
        <ResultsArea state={state} results={results} />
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
        drawer={state.drawer}
        holdKeyboard={keyboard.holdKeyboard}
      />

      {state.weight ? <WeightDialog weight={state.weight} /> : null}
      {state.mixed ? <MixedDialog mixed={state.mixed} /> : null}

      <div class="print-area" data-width={state.printArea?.width === 80 ? '80' : '58'} aria-hidden="true">
        {state.printArea?.text ?? ''}
      </div>
    </div>
  );
}

function ResultsArea({ state, results }: { state: SaleState; results?: ResultsTopic }) {
  const list = state.list;
  if (list.state === 'loading') return <p class="sale-list-note">Cargando…</p>;
  if (list.state === 'empty') {
    return (
      <div class="sale-list-note">
        <p>Aún no hay productos en esta sucursal.</p>
        {list.canOpenPanel ? (
          <Button variant="primary" onClick={() => send('frame.openWebPanel')}>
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
      <ResultList results={results} favoriteIds={state.favoriteIds} selectedPosition={list.selectedPosition} />
    </>
  );
}
