// The payment controls of the cart panel: the method buttons, the mixed
// payment's summary, the print and received-amount switches, the received
// amount and the change.
import { Button, Toggle } from '../../components';
import { send } from '../../intent';
import { useSaleText } from './sale_text';
import type { SaleState } from './types';

export function PaymentPanel({ payment, holdKeyboard }: { payment: NonNullable<SaleState['payment']>; holdKeyboard: () => void }) {
  const [received, onReceived] = useSaleText(payment.receivedText, (text) => send('sale.setReceivedText', { text }));
  return (
    <div class="sale-payment">
      <div class="sale-methods" role="group" aria-label="Forma de pago">
        {payment.methods.map((m) => (
          <button
            key={m.code}
            type="button"
            class={m.chosen ? 'method method-on' : 'method'}
            aria-pressed={m.chosen}
            data-method={m.code}
            onClick={() => send('sale.setPaymentMethod', { method: m.code })}
          >
            <span class="method-name">{m.name}</span>
            {m.key ? (
              <>
                <span class="visually-hidden"> · </span>
                <span class="method-key">{m.key}</span>
              </>
            ) : null}
          </button>
        ))}
      </div>
      {payment.breakdownLabel ? (
        <Button block class="sale-breakdown" onClick={() => send('sale.editBreakdown')}>
          {payment.breakdownLabel}
        </Button>
      ) : null}
      <div class="sale-toggles">
        <Toggle
          label="Imprimir ticket al confirmar"
          on={payment.printOnConfirm}
          onPress={() => {
            holdKeyboard();
            send('sale.setPrintOnConfirm', { on: !payment.printOnConfirm });
          }}
        />
        <Toggle
          label="Monto recibido / vuelto"
          on={payment.showReceived}
          onPress={() => {
            holdKeyboard();
            send('sale.setShowReceived', { on: !payment.showReceived });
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
