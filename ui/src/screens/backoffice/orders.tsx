// "Pedidos online": the work queue of the online store, pick-up and delivery
// side by side. The core decides which actions each card offers.
import { Badge, Banner, Button, Select } from '../../components';
import { useTopic } from '../../store';
import { digitsOnly, useTypedText } from '../../typed_text';
import { send } from '../../intent';

type OrderCard = {
  id: string;
  customerName: string;
  phone: string;
  phoneHref: string;
  total: string;
  kindTag: string;
  kindTone: 'warning' | 'info';
  stateLabel: string;
  deliveryLine?: string;
  branchLine?: string;
  items: string[];
  note?: string;
  assign?: { value: string; choices: { value: string; label: string }[] };
  step?: { label: string };
  fulfil?: { hint: string; label: string; code: string };
  takeAt?: { storeId: string; label: string };
  busy: boolean;
};
type Section = { kind: 'pickup' | 'delivery'; title: string; steps: string; empty: string; cards: OrderCard[] };
export type OrdersState = { loading: boolean; error: string; notice: string; showLoading: boolean; sections: Section[] };

export function OrdersScreen() {
  const { state, handled } = useTopic<OrdersState>('orders');
  if (!state) return null;
  return (
    <div class="screen orders-screen">
      <header class="screen-header">
        <div>
          <h1 class="screen-title">Pedidos online</h1>
          <p class="muted">Retiro en local o delivery. Avanza cada paso para que el cliente vea el estado.</p>
        </div>
        <div class="screen-tools">
          <Button onClick={() => send('orders.refresh')}>Actualizar</Button>
        </div>
      </header>
      {state.error ? <Banner tone="error">{state.error}</Banner> : null}
      {state.notice ? <p class="muted">{state.notice}</p> : null}
      {state.showLoading ? (
        <p class="muted">Cargando pedidos…</p>
      ) : (
        <div class="orders-sections">
          {state.sections.map((s) => (
            <section key={s.kind} class="orders-section" aria-label={s.title}>
              <h2 class="panel-title">{s.title}</h2>
              <p class="muted orders-steps">{s.steps}</p>
              {s.cards.length === 0 ? <p class="muted">{s.empty}</p> : s.cards.map((c) => <Card key={c.id} c={c} handled={handled} />)}
            </section>
          ))}
        </div>
      )}
    </div>
  );
}

function Card({ c, handled }: { c: OrderCard; handled: number }) {
  const [code, setCode] = useTypedText(c.fulfil?.code ?? '', handled, (text) => send('orders.setCode', { orderId: c.id, code: text }),
    (t) => digitsOnly(t).slice(0, 4),
  );
  return (
    <article class="order-card" aria-busy={c.busy}>
      <div class="order-head">
        <div>
          <strong class="order-customer">{c.customerName}</strong>
          <a class="order-phone" href={c.phoneHref}>
            {c.phone}
          </a>
        </div>
        <span class="order-total">{c.total}</span>
      </div>
      <div class="order-tags">
        <Badge tone={c.kindTone}>{c.kindTag}</Badge>
        <Badge>{c.stateLabel}</Badge>
      </div>
      {c.deliveryLine ? <p class="muted">{c.deliveryLine}</p> : null}
      {c.branchLine ? <p>{c.branchLine}</p> : null}
      <ul class="order-items">
        {c.items.map((i, n) => (
          <li key={n}>{i}</li>
        ))}
      </ul>
      {c.note ? <p class="order-note">{c.note}</p> : null}
      {c.assign ? (
        <Select
          label="Asignar sucursal"
          value={c.assign.value}
          options={c.assign.choices}
          disabled={c.busy}
          onChange={(value) => send('orders.assignBranch', { orderId: c.id, storeId: value === '' ? null : value })}
        />
      ) : null}
      {c.step ? (
        <div class="order-actions">
          <Button variant="primary" disabled={c.busy} onClick={() => send('orders.advance', { orderId: c.id })}>
            {c.step.label}
          </Button>
        </div>
      ) : null}
      {c.fulfil ? (
        <div class="order-fulfil">
          <p class="muted">{c.fulfil.hint}</p>
          <input
            class="field-input order-code"
            inputMode="numeric"
            autoComplete="off"
            aria-label="Código del cliente"
            placeholder="Código · 4 dígitos"
            value={code}
            disabled={c.busy}
            onInput={(e) => setCode((e.currentTarget as HTMLInputElement).value)}
          />
          <Button variant="primary" disabled={c.busy} onClick={() => send('orders.advance', { orderId: c.id })}>
            {c.fulfil.label}
          </Button>
        </div>
      ) : null}
      {c.takeAt ? (
        <div class="order-actions">
          <Button disabled={c.busy} onClick={() => send('orders.takeAt', { orderId: c.id })}>
            {c.takeAt.label}
          </Button>
        </div>
      ) : null}
    </article>
  );
}
