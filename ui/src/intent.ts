// The one way the view calls the core. A call the core refuses (an intent
// renamed on one side only, an argument of the wrong type) is a fault, never
// dropped: it is reported to the core, which writes it to the diagnostic log.
import { call, lastCallId } from './transport';

export type Refusal = { id: number; cmd: string; error: string };

export function reportToCore({ id, cmd, error }: Refusal) {
  // Reporting a refused report again would never end: the console keeps it.
  call('view.callRefused', { id, cmd, error }).catch((e) => console.error('[Tallix POS]', cmd, error, e));
}

let report: (refusal: Refusal) => void = reportToCore;

// Where refusals go instead (the view's tests fail on any); answers the undo.
export function reportRefusalsTo(fn: (refusal: Refusal) => void): () => void {
  const before = report;
  report = fn;
  return () => {
    report = before;
  };
}

// Calls `cmd` and answers its value, or undefined when it was refused.
export function ask<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T | undefined> {
  const answer = call<T>(cmd, args);
  const id = lastCallId();
  return answer.catch((e: unknown) => {
    report({ id, cmd, error: e instanceof Error ? e.message : String(e) });
    return undefined;
  });
}

// An intent: sent now, its answer not waited for.
export function send(cmd: string, args: Record<string, unknown> = {}): void {
  void ask(cmd, args);
}
