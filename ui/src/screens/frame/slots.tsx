// The view of each of the frame's slots, by slot key. A screen's view plugs in
// here under the same key its presenter uses in the core
// (src/app/frame_screens.cc); a slot with no entry shows a placeholder card.
//
// A slot component gets:
//   visible  it is the slot shown (hidden slots stay mounted and keep their DOM)
//   build    changes when the core built the slot's screen anew (branch switch);
//            the frame remounts the component then
import type { JSX } from 'preact';
import { Card } from '../../components';
import { SaleScreen } from '../sale/sale_screen';
import { ConsumptionScreen } from '../backoffice/consumption';
import { ExpensesScreen } from '../backoffice/expenses';
import { OrdersScreen } from '../backoffice/orders';
import { ReturnsScreen } from '../backoffice/returns';
import { SettingsScreen } from '../settings';

export type SlotProps = { visible: boolean; build: number };

export const slotViews: Partial<Record<string, (props: SlotProps) => JSX.Element>> = {
  pos: ({ visible }) => <SaleScreen shown={visible} />,
  settings: () => <SettingsScreen />,
};

export function PlaceholderSlot({ label }: { label: string }) {
  return (
    <div class="slot-placeholder">
      <Card>
        <h2 class="card-title">{label}</h2>
        <p class="muted">Esta pantalla llega pronto.</p>
      </Card>
    </div>
  );
}

// The back-office screens.
slotViews.orders = () => <OrdersScreen />;
slotViews.returns = () => <ReturnsScreen />;
slotViews.consumption = ({ visible }) => <ConsumptionScreen active={visible} />;
slotViews.expenses = () => <ExpensesScreen />;
