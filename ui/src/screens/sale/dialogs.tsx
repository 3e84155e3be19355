// The sale screen's dialogs and its failed-work panel. They draw what the
// core published and send what was pressed or typed.
import { useEffect, useRef } from 'preact/hooks';
import { send } from '../../intent';
import { Banner, Button, Field, Modal } from '../../components';
import { digitsOnly } from '../../typed_text';
import { useSaleText } from './sale_text';
import type { SaleState } from './types';


export function RemovalDialog({ removal }: { removal: NonNullable<SaleState['removal']> }) {
  // Enter removes wherever the focus is inside the dialog; Escape cancels.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.ctrlKey && !e.altKey) {
      e.preventDefault();
      send('sale.confirmRemoval');
    }
  };
  return (
    <div onKeyDown={onKeyDown}>
      <Modal
        title="¿Quitar del carrito?"
        onEscape={() => send('sale.cancelRemoval')}
        initialFocus=".btn-danger"
        actions={
          <>
            <Button variant="danger" size="large" onClick={() => send('sale.confirmRemoval')}>
              Quitar
            </Button>
            <Button size="large" onClick={() => send('sale.cancelRemoval')}>
              Cancelar
            </Button>
          </>
        }
      >
        <p>
          <strong>{removal.name}</strong> quedará fuera de esta venta.
        </p>
        <p class="sale-dialog-hint">Enter confirmar · Esc cancelar</p>
      </Modal>
    </div>
  );
}

export function WeightDialog({ weight }: { weight: NonNullable<SaleState['weight']> }) {
  const [amount, onAmount] = useSaleText(weight.amount, (text) => send('sale.setWeightAmount', { text }), digitsOnly);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.ctrlKey && !e.altKey && (e.target as Element).tagName === 'INPUT') {
      e.preventDefault();
      send('sale.confirmWeight');
    }
  };
  return (
    <div onKeyDown={onKeyDown}>
      <Modal
        title={weight.title}
        onEscape={() => send('sale.cancelWeight')}
        actions={
          <>
            <Button size="large" onClick={() => send('sale.cancelWeight')}>
              Cancelar
            </Button>
            <Button variant="primary" size="large" onClick={() => send('sale.confirmWeight')}>
              Agregar
            </Button>
          </>
        }
      >
        <p>{weight.info}</p>
        <Field
          label="Monto a cobrar ($)"
          value={amount}
          onInput={onAmount}
          inputMode="numeric"
          autoComplete="off"
          inputRef={field}
        />
        <p class="sale-approx" aria-live="polite">
          {weight.approx}
        </p>
      </Modal>
    </div>
  );
}

const mixedRows: [string, string][] = [
  ['efectivo', 'Efectivo'],
  ['debito', 'Débito'],
  ['credito', 'Crédito'],
  ['transferencia', 'Transferencia'],
];

function MixedRow({ code, label, value }: { code: string; label: string; value: string }) {
  const [text, onText] = useSaleText(value, (t) => send('sale.setMixedField', { method: code, text: t }), digitsOnly);
  return (
    <div class="mixed-row">
      <Field
        label={label}
        value={text}
        onInput={onText}
        placeholder="0"
        inputMode="numeric"
        autoComplete="off"
        data-method={code}
      />
      <Button onClick={() => send('sale.fillMixedRest', { method: code })}>Resto</Button>
    </div>
  );
}

export function MixedDialog({ mixed }: { mixed: NonNullable<SaleState['mixed']> }) {
  const box = useRef<HTMLDivElement>(null);
  // The cash field takes the keyboard 50 ms after opening, its text selected.
  useEffect(() => {
    const timer = setTimeout(() => {
      const cash = box.current?.querySelector<HTMLInputElement>('input[data-method="efectivo"]');
      cash?.focus();
      cash?.select();
    }, 50);
    return () => clearTimeout(timer);
  }, []);
  // A press on the backdrop outside the dialog cancels.
  const onPointerDown = (e: MouseEvent) => {
    if ((e.target as Element).classList?.contains('modal-scrim')) send('sale.cancelMixed');
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.ctrlKey && !e.altKey && (e.target as Element).tagName === 'INPUT') {
      e.preventDefault();
      send('sale.confirmMixed');
    }
  };
  return (
    <div ref={box} onMouseDown={onPointerDown} onKeyDown={onKeyDown}>
      <Modal
        wide
        title="Pago mixto"
        onEscape={() => send('sale.cancelMixed')}
        actions={
          <>
            <Button size="large" onClick={() => send('sale.cancelMixed')}>
              Cancelar
            </Button>
            <Button variant="primary" size="large" onClick={() => send('sale.confirmMixed')}>
              Confirmar venta
            </Button>
          </>
        }
      >
        <p>Reparte el total entre efectivo, transferencia, débito o crédito.</p>
        <div class="mixed-total">
          <span>Total a cubrir</span>
          <strong>{mixed.totalToCoverText}</strong>
        </div>
        <div class="mixed-grid">
          {mixedRows.map(([code, label]) => (
            <MixedRow key={code} code={code} label={label} value={mixed.fields[code] ?? ''} />
          ))}
        </div>
        <p class="mixed-summary">{mixed.summary}</p>
        {mixed.error ? <Banner tone="error">{mixed.error}</Banner> : null}
      </Modal>
    </div>
  );
}

export function FailedWork({ failed }: { failed: SaleState['failed'] }) {
  if (failed.panelOpen) {
    return (
      <section class="failed-panel" aria-labelledby="failed-panel-title">
        <header class="failed-panel-head">
          <h2 id="failed-panel-title">Errores de sincronización</h2>
          <Button onClick={() => send('sale.openFailedPanel', { open: false })}>Cerrar</Button>
        </header>
        <ul class="failed-list">
          {failed.entries.map((entry) => (
            <li key={`${entry.kind}:${entry.id}`} class="failed-entry">
              <div class="failed-entry-text">
                <span class="failed-entry-title">{entry.title}</span>
                <span class="failed-entry-error">{entry.error}</span>
              </div>
              <div class="failed-entry-actions">
                <Button onClick={() => send('sale.retryFailed', { kind: entry.kind, id: entry.id })}>Reintentar</Button>
                <Button variant="danger" onClick={() => send('sale.discardFailed', { kind: entry.kind, id: entry.id })}>
                  {entry.discardLabel}
                </Button>
              </div>
            </li>
          ))}
        </ul>
      </section>
    );
  }
  if (!failed.banner) return null;
  return (
    <Banner tone="warning" action={<Button onClick={() => send('sale.openFailedPanel', { open: true })}>Ver detalle</Button>}>
      {failed.banner}
    </Banner>
  );
}
