// The shift-close dialog: the core says what it shows and which buttons.
import { useEffect } from 'preact/hooks';
import { Banner, Button, Field, Modal } from '../../components';
import { SCANNER_KEY_GAP_MS, atScannerPace, freshBurst, typesCharacter, withCharacter } from '../../scanner_burst';
import { useTopic } from '../../store';
import { send } from '../../intent';
import { digitsOnly, useTypedText } from '../../typed_text';

type DialogButton = { action: string; label: string; primary: boolean };
type SummaryRow = { label: string; value: string; strong: boolean; indent: boolean };
export type ShiftSummary = {
  button: string | null;
  shown: boolean;
  loading: boolean;
  rows: SummaryRow[];
  expected: string;
  openingFloat: string;
  counted: string;
  difference: { text: string; tone: 'success' | 'warning' | 'error' } | null;
  printLabel: string;
  printing: boolean;
  message: string;
  error: string;
};
export type ShiftCloseState = {
  open: boolean;
  state: 'confirm' | 'syncing' | 'blocked' | 'done';
  title: string;
  text: string;
  activity: boolean;
  buttons: DialogButton[];
  summary: ShiftSummary;
};

// The shift's figures, the drawer counted against them, and the report on paper.
function SummaryPanel({ summary, handled }: { summary: ShiftSummary; handled: number }) {
  const [openingFloat, setOpeningFloat] = useTypedText(
    summary.openingFloat,
    handled,
    (text) => send('shiftClose.setOpeningFloat', { text }),
    digitsOnly,
  );
  const [counted, setCounted] = useTypedText(summary.counted, handled, (text) => send('shiftClose.setCounted', { text }), digitsOnly);
  return (
    <section class="shift-summary" aria-label="Resumen del turno" aria-busy={summary.loading}>
      <dl class="shift-summary-figures">
        {summary.rows.map((r) => (
          <div key={r.label} class={r.indent ? 'shift-summary-row shift-summary-row-indent' : 'shift-summary-row'}>
            <dt>{r.label}</dt>
            <dd>{r.strong ? <strong>{r.value}</strong> : r.value}</dd>
          </div>
        ))}
      </dl>
      <div class="shift-summary-count">
        <div class="shift-summary-fields">
          <Field
            label="Fondo inicial"
            inputMode="numeric"
            autoComplete="off"
            placeholder="Ej. 20000"
            value={openingFloat}
            onInput={setOpeningFloat}
          />
          <Field
            label="Efectivo contado"
            inputMode="numeric"
            autoComplete="off"
            placeholder="En el cajón"
            value={counted}
            onInput={setCounted}
          />
        </div>
        <div class="shift-summary-expected">
          <span>Efectivo esperado</span>
          <strong data-testid="shift-expected">{summary.expected}</strong>
        </div>
        {summary.difference ? (
          <Banner tone={summary.difference.tone}>
            <strong class="shift-summary-difference">{summary.difference.text}</strong>
          </Banner>
        ) : null}
        <Button block aria-busy={summary.printing} onClick={() => send('shiftClose.printSummary')}>
          {summary.printLabel}
        </Button>
        {summary.message ? <Banner tone="info">{summary.message}</Banner> : null}
        {summary.error ? <Banner tone="error">{summary.error}</Banner> : null}
      </div>
    </section>
  );
}

const intents: Record<string, string> = {
  cancel: 'shiftClose.cancel',
  run: 'shiftClose.run',
  goToSale: 'shiftClose.goToSale',
  exitKeepingSession: 'shiftClose.exitKeepingSession',
};

export function ShiftCloseDialog() {
  const { state, handled } = useTopic<ShiftCloseState>('shiftClose');
  const open = !!state?.open;
  // A scanner read while the dialog is open ends with Enter: that Enter is
  // the code's, not the cashier's answer, and must not press a button.
  useEffect(() => {
    if (!open) return;
    let burst = { ...freshBurst };
    const onKey = (e: KeyboardEvent) => {
      if (typesCharacter({ key: e.key, ctrl: e.ctrlKey, alt: e.altKey, meta: e.metaKey }))
        burst = withCharacter(burst, e.key, e.timeStamp, SCANNER_KEY_GAP_MS);
      else if (e.key === 'Enter' && atScannerPace(burst, e.timeStamp)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open]);
  if (!state || !open) return null;
  const press = (action: string) => send(intents[action]);
  const canCancel = state.buttons.some((b) => b.action === 'cancel');
  const summary = state.summary;
  // A disclosure of the summary, between the dialog's text and its own buttons.
  const summaryButton = summary?.button ? (
    <Button class="shift-summary-toggle" aria-expanded={summary.shown} onClick={() => send('shiftClose.toggleSummary')}>
      {summary.button}
    </Button>
  ) : null;
  const partButtons = state.buttons.map((b) => (
    <Button
      key={b.action}
      variant={b.primary ? 'primary' : 'secondary'}
      size="large"
      class="shift-close-action"
      onClick={() => press(b.action)}
    >
      {b.label}
    </Button>
  ));
  return (
    <Modal
      focusKey={state.state}
      title={state.title}
      wide={!!summary?.shown}
      onEscape={canCancel ? () => press('cancel') : undefined}
      initialFocus={['.btn-primary', '.shift-close-action']}
      actions={partButtons.length ? partButtons : undefined}
    >
      <p class="shift-close-text" role={state.state === 'blocked' ? 'alert' : undefined}>
        {state.text}
      </p>
      {state.activity ? (
        <div class="loading-dots shift-close-activity" aria-hidden="true">
          <span>●</span>
          <span>●</span>
          <span>●</span>
        </div>
      ) : null}
      {summaryButton}
      {summary?.shown ? <SummaryPanel summary={summary} handled={handled} /> : null}
    </Modal>
  );
}
