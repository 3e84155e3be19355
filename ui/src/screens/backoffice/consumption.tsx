// "Consumo propio": search or scan a product, quantity and reason. The scanner
// types its code and Enter into the window; that burst is recognised here and
// sent as "scan", what the code finds is the core's business.
import { useEffect, useRef } from 'preact/hooks';
import { Banner, Button, SearchField } from '../../components';
import { send } from '../../intent';
import { useTopic } from '../../store';
import { targetOf } from '../sale/keys';
import { useTypedText } from '../../typed_text';
import { useFocusOn } from './common';
import { freshBurst } from '../../scanner_burst';
import { classifyConsumptionKey } from './consumption_keys';

export type ConsumptionState = {
  search: string;
  focusRev: number;
  error: string;
  success: string;
  results: { id: string; name: string; stock: string; selected: boolean }[];
  form: { name: string; quantity: string; max: number; reason: string; submitLabel: string; saving: boolean } | null;
};

export function ConsumptionScreen({ active = true }: { active?: boolean }) {
  const { state, handled } = useTopic<ConsumptionState>('consumption');
  const searchRef = useRef<HTMLInputElement>(null);
  const [search, setSearch] = useTypedText(state?.search ?? '', handled, (text) => send('consumption.setSearch', { text }));
  const [reason, setReason] = useTypedText(state?.form?.reason ?? '', handled, (text) => send('consumption.setReason', { text }));
  useFocusOn(state?.focusRev ?? 0, searchRef);

  useEffect(() => {
    if (!active) return;
    let buffer = { ...freshBurst };
    const onKey = (e: KeyboardEvent) => {
      const target = targetOf(e.target as Element | null, searchRef.current);
      const r = classifyConsumptionKey(
        { key: e.key, code: e.code, ctrl: e.ctrlKey, alt: e.altKey, meta: e.metaKey, shift: e.shiftKey, target, time: e.timeStamp },
        buffer,
      );
      buffer = r.buffer;
      if (r.suppress) e.preventDefault();
      if (r.code !== null) send('consumption.scan', { code: r.code });
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active]);

  if (!state) return null;
  const f = state.form;
  return (
    <div class="screen consumption-screen">
      <header class="screen-header screen-header-stacked">
        <h1 class="screen-title">Consumo propio</h1>
        <p class="muted">Salida de stock sin venta. El motivo es opcional y lo escribís vos.</p>
      </header>
      {state.error ? <Banner tone="error">{state.error}</Banner> : null}
      {state.success ? <Banner tone="success">{state.success}</Banner> : null}
      <div class="split split-form">
        <section class="split-list split-main" aria-label="Productos">
          <SearchField
            inputRef={searchRef}
            label="Buscar producto"
            placeholder="Buscar producto o escanear…"
            value={search}
            onText={setSearch}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.defaultPrevented) {
                e.preventDefault();
                send('consumption.searchEnter', { text: (e.currentTarget as HTMLInputElement).value });
              }
            }}
          />
          {state.results.length > 0 ? (
            <div class="list">
              {state.results.map((r) => (
                <button
                  key={r.id}
                  type="button"
                  class={`list-row${r.selected ? ' list-row-selected' : ''}`}
                  aria-pressed={r.selected}
                  onClick={() => send('consumption.select', { productId: r.id })}
                >
                  <span class="list-row-main">
                    <span class="list-row-title">{r.name}</span>
                  </span>
                  <span class="list-row-end muted">{r.stock}</span>
                </button>
              ))}
            </div>
          ) : null}
        </section>
        <section class="split-side panel" aria-label="Consumo">
          {f ? (
            <form
              class="form-stack"
              noValidate
              onSubmit={(e) => {
                e.preventDefault();
                send('consumption.submit');
              }}
            >
              <h2 class="panel-title">{f.name}</h2>
              <div class="field">
                <label class="field-label" for="consumption-quantity">
                  Cantidad
                </label>
                <input
                  id="consumption-quantity"
                  class="field-input"
                  type="text"
                  inputMode="numeric"
                  autoComplete="off"
                  value={f.quantity}
                  disabled={f.saving}
                  onInput={(e) => send('consumption.setQuantity', { text: (e.currentTarget as HTMLInputElement).value })}
                />
              </div>
              <div class="field">
                <label class="field-label" for="consumption-reason">
                  Motivo (opcional)
                </label>
                <textarea
                  id="consumption-reason"
                  class="field-input field-area"
                  rows={3}
                  maxLength={200}
                  placeholder="Ej. muestra, permiso del dueño, turno noche…"
                  value={reason}
                  disabled={f.saving}
                  onInput={(e) => setReason((e.currentTarget as HTMLTextAreaElement).value)}
                />
              </div>
              <Button type="submit" variant="primary" size="large" block disabled={f.saving}>
                {f.submitLabel}
              </Button>
            </form>
          ) : (
            <p class="muted">Busca y selecciona un producto</p>
          )}
        </section>
      </div>
    </div>
  );
}
