// The shift-close dialog: the core says what it shows and which buttons.
import { useEffect } from 'preact/hooks';
import { Button, Modal } from '../../components';
import { SCANNER_KEY_GAP_MS, atScannerPace, freshBurst, typesCharacter, withCharacter } from '../../scanner_burst';
import { useTopic } from '../../store';
import { send } from '../../intent';

type DialogButton = { action: string; label: string; primary: boolean };
export type ShiftCloseState = {
  open: boolean;
  state: 'confirm' | 'syncing' | 'blocked' | 'done';
  title: string;
  text: string;
  activity: boolean;
  buttons: DialogButton[];
};

const intents: Record<string, string> = {
  cancel: 'shiftClose.cancel',
  run: 'shiftClose.run',
  goToSale: 'shiftClose.goToSale',
  exitKeepingSession: 'shiftClose.exitKeepingSession',
};

export function ShiftCloseDialog() {
  const { state } = useTopic<ShiftCloseState>('shiftClose');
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
  return (
    <Modal
      focusKey={state.state}
      title={state.title}
      onEscape={canCancel ? () => press('cancel') : undefined}
      initialFocus=".btn-primary"
      actions={
        state.buttons.length
          ? state.buttons.map((b) => (
              <Button key={b.action} variant={b.primary ? 'primary' : 'secondary'} size="large" onClick={() => press(b.action)}>
                {b.label}
              </Button>
            ))
          : undefined
      }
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
    </Modal>
  );
}
