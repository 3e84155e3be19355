// The shift-close dialog: the core says what it shows and which buttons.
import { Button, Modal } from '../../components';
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
  if (!state || !state.open) return null;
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
