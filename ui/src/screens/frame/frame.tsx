// The application frame: the navigation bar, the six slots side by side (only
// the visible one shown; the others keep their state) and the shift-close dialog.
import { useEffect } from 'preact/hooks';
import { Select } from '../../components';
import { useTopic } from '../../store';
import { send } from '../../intent';
import { PlaceholderSlot, slotViews } from './slots';
import { ShiftCloseDialog, type ShiftCloseState } from './shift_close';

type Slot = { key: string; label: string; plugged: boolean; build: number };
type Branch = { id: string; name: string };
type SyncIndicatorState = {
  state: string;
  label: string;
  hint: string;
  disabled: boolean;
  dotColor: string;
  pulse: boolean;
  accessibleName: string;
};
export type FrameState = {
  screen: string;
  slots: Slot[];
  adminButton: string | null;
  branches: Branch[];
  branchId: string;
  switching: boolean;
  identity: string;
  sync: SyncIndicatorState | null;
};

function SyncIndicator({ sync }: { sync: SyncIndicatorState }) {
  return (
    <button
      type="button"
      class={`sync-indicator sync-${sync.state}`}
      disabled={sync.disabled}
      title={sync.hint}
      aria-label={sync.accessibleName}
      onClick={() => send('frame.syncIndicator')}
    >
      <span class={sync.pulse ? 'sync-dot sync-dot-pulse' : 'sync-dot'} style={{ background: sync.dotColor }} aria-hidden="true" />
      {sync.label}
    </button>
  );
}

export function FrameScreen() {
  const { state } = useTopic<FrameState>('frame');
  const dialog = useTopic<ShiftCloseState>('shiftClose').state;
  const dialogOpen = !!dialog?.open;
  // The page behind the dialog does not scroll while it is open.
  useEffect(() => {
    document.body.classList.toggle('no-scroll', dialogOpen);
    return () => document.body.classList.remove('no-scroll');
  }, [dialogOpen]);
  // Coming back from a minimised window is a moment to sync.
  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === 'visible') send('frame.becameVisible');
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => document.removeEventListener('visibilitychange', onVisibility);
  }, []);
  if (!state) return null;
  return (
    <div class="frame">
      <nav class="nav" aria-label="Pantallas" inert={dialogOpen ? true : undefined}>
        <img class="nav-brand" src="/brand/tallixapp.png" alt="" width={32} height={32} />
        <div class="nav-screens">
          {state.slots.map((s) => (
            <button
              key={s.key}
              type="button"
              class={s.key === state.screen ? 'nav-tab nav-tab-active' : 'nav-tab'}
              aria-current={s.key === state.screen ? 'page' : undefined}
              onClick={() => send('frame.show', { key: s.key })}
            >
              {s.label}
            </button>
          ))}
        </div>
        <span class="nav-spacer" />
        {state.adminButton ? (
          <button type="button" class="nav-action" onClick={() => send('frame.openWebPanel')}>
            {state.adminButton}
          </button>
        ) : null}
        {state.sync ? <SyncIndicator sync={state.sync} /> : null}
        {state.branches.length > 1 ? (
          <div class="nav-branch">
            <Select
              label="Cambiar sucursal"
              hideLabel
              value={state.branchId}
              disabled={state.switching}
              options={state.branches.map((b) => ({ value: b.id, label: b.name }))}
              onChange={(branchId) => send('frame.chooseBranch', { branchId })}
            />
          </div>
        ) : null}
        <span class="nav-header-text" title={state.identity}>
          {state.identity}
        </span>
        <button type="button" class="btn btn-primary nav-close" onClick={() => send('frame.closeShift')}>
          Cerrar turno
        </button>
      </nav>
      <main class="work-area" inert={dialogOpen ? true : undefined}>
        {state.slots.map((s) => {
          const visible = s.key === state.screen;
          const View = slotViews[s.key];
          return (
            <section key={s.key} class="slot" data-slot={s.key} hidden={!visible} aria-hidden={visible ? undefined : 'true'} aria-label={s.label}>
              {View && s.plugged ? <View key={s.build} visible={visible} build={s.build} /> : <PlaceholderSlot label={s.label} />}
            </section>
          );
        })}
      </main>
      <ShiftCloseDialog />
    </div>
  );
}
