// What a key press on the own-consumption screen is: a barcode scanner types
// its code and Enter into the window. Unlike the sale screen, any run of
// single characters counts, however slowly typed; the buffer empties a while
// after the last one. Looking the code up is the core's business.
import type { KeyInput } from '../sale/keys';

export type ScanBuffer = { text: string; last: number };
export const emptyScanBuffer: ScanBuffer = { text: '', last: 0 };

// The buffer empties this long after the last character.
export const SCAN_GAP_MS = 120;
// Enter with fewer characters than this in the buffer is not a scan.
export const MIN_CODE = 4;

export type ConsumptionKey = { buffer: ScanBuffer; code: string | null; suppress: boolean };

export function classifyConsumptionKey(k: KeyInput, buffer: ScanBuffer): ConsumptionKey {
  // Text areas, selection lists and fields other than the search are typing.
  if (k.target === 'editable') return { buffer, code: null, suppress: false };
  const text = k.time - buffer.last > SCAN_GAP_MS ? '' : buffer.text;
  if (k.key === 'Enter') {
    if ([...text].length < MIN_CODE) return { buffer, code: null, suppress: false };
    return { buffer: { ...emptyScanBuffer }, code: text.trim(), suppress: true };
  }
  if ([...k.key].length !== 1 || k.ctrl || k.alt || k.meta) return { buffer, code: null, suppress: false };
  return { buffer: { text: text + k.key, last: k.time }, code: null, suppress: false };
}
