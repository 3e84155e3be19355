// A field of the sale screen whose value the core owns (the received amount,
// the weight dialog's amount, the mixed payment's fields).
import { useTopic } from '../../store';
import { useTypedText } from '../../typed_text';

export function useSaleText(core: string, send: (text: string) => unknown, shown?: (text: string) => string) {
  const { handled } = useTopic('sale');
  return useTypedText(core, handled, send, shown);
}
