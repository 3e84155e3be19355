// What a key press on the own-consumption screen is: a barcode scanner types
// its code and Enter into the window. Unlike the sale screen, any run of
// single characters counts, however slowly typed; the buffer empties a while
// after the last one. Looking the code up is the core's business.
import { freshBurst, typesCharacter, withCharacter, type Burst } from '../../scanner_burst';
import type { KeyInput } from '../sale/keys';

// The buffer empties this long after the last character.
export const SCAN_GAP_MS = 120;
// Enter with fewer characters than this in the buffer is not a scan.
export const MIN_CODE = 4;

export type ConsumptionKey = { buffer: Burst; code: string | null; suppress: boolean };

export function classifyConsumptionKey(k: KeyInput, buffer: Burst): ConsumptionKey {
  // Text areas, selection lists and fields other than the search are typing.
  if (k.target === 'editable') return { buffer, code: null, suppress: false };
  if (k.key === 'Enter') {
    const text = k.time - buffer.last > SCAN_GAP_MS ? '' : buffer.buffer;
    if ([...text].length < MIN_CODE) return { buffer, code: null, suppress: false };
    return { buffer: { ...freshBurst }, code: text.trim(), suppress: true };
  }
  if (!typesCharacter(k)) return { buffer, code: null, suppress: false };
  return { buffer: withCharacter(buffer, k.key, k.time, SCAN_GAP_MS), code: null, suppress: false };
}
