// The shift-close dialog: the core says what it shows and which buttons.
import { useEffect } from 'preact/hooks';
import { Button, Modal } from '../../components';
import { RAPID_MS } from '../sale/keys';
import { useTopic } from '../../store';
import { call } from '../../transport';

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
    let lastCharacter = -Infinity;
    const onKey = (e: KeyboardEvent) => {
      if ([...e.key].length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey) lastCharacter = e.timeStamp;
      else if (e.key === 'Enter' && e.timeStamp - lastCharacter <= RAPID_MS) e.preventDefault();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open]);
  if (!state || !open) return null;
  const press = (action: string) => call(intents[action]).catch(() => {});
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
