// "Devoluciones": the branch's recent sales beside the selected one, with the
// single-line and multi-line return dialogs. Every rule lives in the core.
import { useRef } from 'preact/hooks';
import { Badge, Banner, Button, Modal, SearchField } from '../../components';
import { send } from '../../intent';
import { useTopic } from '../../store';
import { useTypedText } from '../../typed_text';
import { PrintArea, useFocusOn } from './common';

type Row = { id: string; title: string; total: string; payment: string; time: string; goods: string; voided: boolean; selected: boolean };
type DetailLine = { id: string; name: string; figures: string; canReturn: boolean };
type Detail = {
  id: string;
  title: string;
  voided: boolean;
  totalLine: string;
  sellerLine: string;
  lines: DetailLine[];
  voidLabel: string;
  voiding: boolean;
};
type Single = {
  title: string;
  name: string;
  maxLabel: string;
  max: number;
  quantity: string;
  choices: { value: number; disabled: boolean; chosen: boolean }[];
  allChosen: boolean;
  confirmLabel: string;
  saving: boolean;
};
type Multi = {
  title: string;
  lines: { id: string; productId: string; name: string; value: string; max: number; maxLabel: string }[];
  confirmLabel: string;
  saving: boolean;
};
export type ReturnsState = {
  search: string;
  focusRev: number;
  error: string;
  success: string;
  list: { state: 'loading' | 'empty' | 'rows'; text: string; rows: Row[] };
  detail: Detail | null;
  single: Single | null;
  multi: Multi | null;
  printArea: { text: string; width: number } | null;
};

export function ReturnsScreen() {
  const { state, handled } = useTopic<ReturnsState>('returns');
  const searchRef = useRef<HTMLInputElement>(null);
  const [search, setSearch] = useTypedText(state?.search ?? '', handled, (text) => send('returns.setSearch', { text }));
  useFocusOn(state?.focusRev ?? 0, searchRef);
  if (!state) return null;
  const d = state.detail;
  return (
    <div class="screen returns-screen">
      <header class="screen-header">
        <h1 class="screen-title">Devoluciones</h1>
        <div class="screen-tools">
          <SearchField inputRef={searchRef} label="Buscar venta" placeholder="Nº boleta o producto…" value={search} onText={setSearch} />
          <Button onClick={() => send('returns.refresh')}>Actualizar</Button>
        </div>
      </header>
      {state.error ? <Banner tone="error">{state.error}</Banner> : null}
      {state.success ? <Banner tone="success">{state.success}</Banner> : null}
      <div class="split">
        <section class="split-list" aria-label="Ventas">
          {state.list.state === 'rows' ? (
            <div class="list">
              {state.list.rows.map((r) => (
                <button
                  key={r.id}
                  type="button"
                  class={`list-row returns-row${r.selected ? ' list-row-selected' : ''}${r.voided ? ' returns-row-voided' : ''}`}
                  aria-pressed={r.selected}
                  onClick={() => send('returns.select', { saleId: r.id })}
                >
                  <span class="list-row-main">
                    <span class="returns-row-head">
                      <span class="list-row-title">{r.title}</span>
                      {r.voided ? <Badge tone="error">Anulada</Badge> : null}
                      <span class="returns-row-total">{r.total}</span>
                    </span>
                    <span class="list-row-detail">
                      {r.payment} · {r.time}
                    </span>
                    <span class="list-row-detail returns-row-goods">{r.goods}</span>
                  </span>
                </button>
              ))}
            </div>
          ) : (
            <p class="muted split-empty">{state.list.text}</p>
          )}
        </section>
        <section class="split-detail" aria-label="Detalle de la venta">
          {d ? (
            <div class="detail-card">
              <div class="detail-head">
                <h2 class="detail-title">
                  {d.title} {d.voided ? <Badge tone="error">Anulada</Badge> : null}
                </h2>
                <div class="btn-row btn-row-end">
                  <Button onClick={() => send('returns.reprint')}>Reimprimir boleta</Button>
                  {d.voided ? null : (
                    <>
                      <Button onClick={() => send('returns.openMultiReturn')}>Devolución múltiple</Button>
                      <Button variant="danger" disabled={d.voiding} onClick={() => send('returns.voidSale')}>
                        {d.voidLabel}
                      </Button>
                    </>
                  )}
                </div>
              </div>
              <p class="detail-total">{d.totalLine}</p>
              <p class="muted">{d.sellerLine}</p>
              <div class="list">
                {d.lines.map((l) => (
                  <div key={l.id} class="list-row">
                    <span class="list-row-main">
                      <span class="list-row-title">{l.name}</span>
                      <span class="list-row-detail">{l.figures}</span>
                    </span>
                    {l.canReturn ? (
                      <span class="list-row-end">
                        <Button onClick={() => send('returns.openReturn', { lineId: l.id })}>Devolver</Button>
                      </span>
                    ) : null}
                  </div>
                ))}
              </div>
            </div>
          ) : (
            <p class="muted split-empty">Selecciona una venta</p>
          )}
        </section>
      </div>
      {state.single ? <SingleDialog d={state.single} error={state.error} /> : null}
      {state.multi ? <MultiDialog d={state.multi} error={state.error} /> : null}
      <PrintArea topic="returns" area={state.printArea} />
    </div>
  );
}

function SingleDialog({ d, error }: { d: Single; error: string }) {
  return (
    <Modal
      title={d.title}
      onEscape={() => send('returns.cancelReturn')}
      actions={
        <>
          <Button disabled={d.saving} onClick={() => send('returns.cancelReturn')}>
            Cancelar
          </Button>
          <Button variant="primary" disabled={d.saving} onClick={() => send('returns.confirmReturn')}>
            {d.confirmLabel}
          </Button>
        </>
      }
    >
      <p class="dialog-name">{d.name}</p>
      {error ? <Banner tone="error">{error}</Banner> : null}
      <p class="field-label">{d.maxLabel}</p>
      <div class="choice-grid" role="group" aria-label="Cantidad">
        {d.choices.map((c) => (
          <Button
            key={c.value}
            variant={c.chosen ? 'primary' : 'secondary'}
            disabled={c.disabled || d.saving}
            aria-pressed={c.chosen}
            onClick={() => send('returns.chooseReturnQuantity', { quantity: c.value })}
          >
            {String(c.value)}
          </Button>
        ))}
        <Button
          variant={d.allChosen ? 'primary' : 'secondary'}
          disabled={d.saving}
          aria-pressed={d.allChosen}
          onClick={() => send('returns.chooseAllReturnable')}
        >
          Todas
        </Button>
      </div>
      <input
        class="field-input"
        type="text"
        inputMode="decimal"
        autoComplete="off"
        aria-label="Cantidad a devolver"
        value={d.quantity}
        disabled={d.saving}
        onInput={(e) => send('returns.setReturnQuantity', { text: (e.currentTarget as HTMLInputElement).value })}
      />
    </Modal>
  );
}

function MultiDialog({ d, error }: { d: Multi; error: string }) {
  return (
    <Modal
      title={d.title}
      wide
      onEscape={() => send('returns.cancelMultiReturn')}
      actions={
        <>
          <Button disabled={d.saving} onClick={() => send('returns.cancelMultiReturn')}>
            Cancelar
          </Button>
          <Button variant="primary" disabled={d.saving} onClick={() => send('returns.confirmMultiReturn')}>
            {d.confirmLabel}
          </Button>
        </>
      }
    >
      {error ? <Banner tone="error">{error}</Banner> : null}
      <div class="list">
        {d.lines.map((l) => (
          <label key={l.id} class="list-row multi-row">
            <span class="list-row-main">
              <span class="list-row-title">{l.name}</span>
            </span>
            <span class="list-row-end">
              <input
                class="field-input multi-input"
                type="text"
                inputMode="decimal"
                autoComplete="off"
                value={l.value}
                disabled={d.saving}
                onInput={(e) =>
                  send('returns.setMultiQuantity', { productId: l.productId, text: (e.currentTarget as HTMLInputElement).value })
                }
              />
              <span class="muted">{l.maxLabel}</span>
            </span>
          </label>
        ))}
      </div>
    </Modal>
  );
}
