// The cart panel: its lines, the total, the payment controls and the confirm
// row, always in view beside the catalog.
import { memo } from 'preact/compat';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { Badge, Button } from '../../components';
import { send } from '../../intent';
import { PaymentPanel } from './payment_panel';
import type { SaleState } from './types';

// Drawn again only when one of its parts changed: a keystroke's results leave
// them as they were.
type CartProps = Pick<
  SaleState,
  'cart' | 'confirm' | 'ownConsumption' | 'payment' | 'total' | 'totalHint' | 'shortcutHint' | 'keysHint' | 'reprint' | 'drawer'
> & {
  holdKeyboard: () => void;
};
export const CartPanel = memo(function CartPanel({ holdKeyboard, ...state }: CartProps) {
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
        {state.drawer ? (
          <Button class="sale-drawer" onClick={() => send('sale.openDrawer')}>
            Abrir cajón
          </Button>
        ) : null}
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
              onClick={() => send('sale.selectProduct', { productId: l.productId })}
            >
              <div class="cart-line-text">
                <span class="cart-line-name">{l.name}</span>
                <span class="cart-line-detail">{l.detail}</span>
              </div>
              <div class="cart-line-controls" onClick={(e) => e.stopPropagation()}>
                {l.weighed ? (
                  <>
                    <Button class="cart-step" onClick={() => send('sale.editWeight', { productId: l.productId })}>
                      Editar
                    </Button>
                    <Button
                      class="cart-step"
                      aria-label={`Quitar ${l.name}`}
                      onClick={() => send('sale.askRemoval', { productId: l.productId })}
                    >
                      ×
                    </Button>
                  </>
                ) : (
                  <>
                    <Button
                      class="cart-step"
                      aria-label={`Quitar uno de ${l.name}`}
                      onClick={() => send('sale.adjustLine', { productId: l.productId, delta: -1 })}
                    >
                      −
                    </Button>
                    <span class="cart-qty">{l.quantity}</span>
                    <Button
                      class="cart-step"
                      aria-label={`Agregar uno de ${l.name}`}
                      onClick={() => send('sale.adjustLine', { productId: l.productId, delta: 1 })}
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
        {state.payment ? <PaymentPanel payment={state.payment} holdKeyboard={holdKeyboard} /> : null}
        <div class="sale-confirm-row">
          <Button
            variant="primary"
            size="large"
            class="sale-confirm"
            disabled={state.confirm.disabled}
            onClick={() => send('sale.confirm')}
          >
            {state.confirm.label}
          </Button>
          <Button
            class={state.ownConsumption ? 'sale-own sale-own-on' : 'sale-own'}
            aria-pressed={state.ownConsumption}
            disabled={state.confirm.ownConsumptionDisabled}
            onClick={() => send('sale.toggleOwnConsumption')}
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
          <button type="button" class="sale-reprint" onClick={() => send('sale.reprint')}>
            Reimprimir ticket
          </button>
        ) : null}
      </footer>
    </section>
  );
});
