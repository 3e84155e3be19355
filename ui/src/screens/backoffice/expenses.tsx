// "Gastos de caja": the expense form and the branch's last seven days.
import { useRef } from 'preact/hooks';
import { Banner, Button, Field, TextAreaField } from '../../components';
import { send } from '../../intent';
import { useTopic } from '../../store';
import { digitsOnly, useTypedText } from '../../typed_text';
import { useFocusOn } from './common';

export type ExpensesState = {
  amount: string;
  reason: string;
  invalid: '' | 'amount' | 'reason';
  focusRev: number;
  error: string;
  success: string;
  saving: boolean;
  submitLabel: string;
  listTitle: string;
  list: { state: 'loading' | 'empty' | 'rows'; text: string; rows: { id: string; reason: string; meta: string; amount: string }[] };
};

export function ExpensesScreen() {
  const { state, handled } = useTopic<ExpensesState>('expenses');
  const amountRef = useRef<HTMLInputElement>(null);
  const reasonRef = useRef<HTMLTextAreaElement>(null);
  const [amount, setAmount] = useTypedText(state?.amount ?? '', handled, (text) => send('expenses.setAmount', { text }), digitsOnly);
  const [reason, setReason] = useTypedText(state?.reason ?? '', handled, (text) => send('expenses.setReason', { text }));
  useFocusOn(state?.focusRev ?? 0, state?.invalid === 'reason' ? reasonRef : amountRef);
  if (!state) return null;
  return (
    <div class="screen expenses-screen">
      <header class="screen-header screen-header-stacked">
        <h1 class="screen-title">Gastos de caja</h1>
        <p class="muted">
          Registra plata que sales de la caja (Uber, vuelto, insumos, etc.). El motivo es obligatorio y el dueño recibe
          notificación al tiro.
        </p>
      </header>
      <div class="expenses-columns">
        <form
          class="panel"
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            send('expenses.submit');
          }}
        >
          <Field
            label="Monto (CLP) *"
            inputRef={amountRef}
            inputMode="numeric"
            autoComplete="off"
            placeholder="Ej. 4000"
            required
            invalid={state.invalid === 'amount'}
            value={amount}
            disabled={state.saving}
            onInput={setAmount}
          />
          <TextAreaField
            label="Motivo *"
            textAreaRef={reasonRef}
            rows={3}
            maxLength={500}
            placeholder="Ej. Uber para ir a buscar mercadería"
            required
            invalid={state.invalid === 'reason'}
            value={reason}
            disabled={state.saving}
            onInput={setReason}
          />
          {state.error ? <Banner tone="error">{state.error}</Banner> : null}
          {state.success ? <Banner tone="success">{state.success}</Banner> : null}
          <Button type="submit" variant="primary" size="large" block disabled={state.saving}>
            {state.submitLabel}
          </Button>
        </form>
        <section class="panel" aria-label={state.listTitle}>
          <h2 class="panel-title">{state.listTitle}</h2>
          {state.list.state === 'rows' ? (
            <div class="list">
              {state.list.rows.map((r) => (
                <div key={r.id} class="list-row">
                  <span class="list-row-main">
                    <span class="list-row-title">{r.reason}</span>
                    <span class="list-row-detail">{r.meta}</span>
                  </span>
                  <span class="list-row-end">{r.amount}</span>
                </div>
              ))}
            </div>
          ) : (
            <p class="muted">{state.list.text}</p>
          )}
        </section>
      </div>
    </div>
  );
}
