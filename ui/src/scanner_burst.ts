// Telling a barcode scanner from typing, for every screen that must: a scanner
// types the characters of its code far closer together than a hand can, and
// ends them with Enter. The one threshold between the two is here.

// Two characters at most this far apart come from a scanner.
export const SCANNER_KEY_GAP_MS = 50;

// The characters typed so far, the time of the last one, and whether two of
// them came at a scanner's pace.
export type Burst = { buffer: string; last: number; rapid: boolean };
export const freshBurst: Burst = { buffer: '', last: 0, rapid: false };

// A key press that types one character (not a shortcut, not a named key).
export function typesCharacter(k: { key: string; ctrl: boolean; alt: boolean; meta: boolean }): boolean {
  return [...k.key].length === 1 && !k.ctrl && !k.alt && !k.meta;
}

// Whether a key at `time` follows the burst's last character at a scanner's pace.
export function atScannerPace(burst: Burst, time: number): boolean {
  return burst.last > 0 && time - burst.last <= SCANNER_KEY_GAP_MS;
}

// The burst after character `ch` typed at `time`. More than `restartAfterMs`
// after the previous character the buffer starts again (how long a screen
// keeps a code together is its own rule).
export function withCharacter(burst: Burst, ch: string, time: number, restartAfterMs: number): Burst {
  if (time - burst.last > restartAfterMs) return { buffer: ch, last: time, rapid: false };
  return { buffer: burst.buffer + ch, last: time, rapid: burst.rapid || atScannerPace(burst, time) };
}
