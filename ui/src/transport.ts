// The one bridge protocol over its two transports: WebKit script messages
// inside the window, a WebSocket in browser mode.
//   request  {"id", "cmd", "args"}  ->  reply {"id", "ok", "value" | "error"}
//   pushed   {"topic", "rev", "state"}  and  {"event", ...}, or an array of
//            such states changed together (taken in one step, drawn once)

export type Pushed =
  | { topic: string; rev: number; state: unknown; handled?: number }
  | { event: string; [key: string]: unknown };

type Reply = { id: number; ok: boolean; value?: unknown; error?: string };

// Sends a request; answers the reply's text, or null when the reply comes as
// a pushed message.
export interface Transport {
  send(text: string): Promise<string | null>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tallix?: { postMessage(text: string): Promise<string> } } };
    __tallixEvent?: (text: string) => void;
    __tallixPending?: string[];
  }
}

let onPushed: (message: Pushed) => void = () => {};
let nextId = 1;
const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();

function settle(reply: Reply) {
  const w = waiting.get(reply.id);
  if (!w) return;
  waiting.delete(reply.id);
  if (reply.ok) w.resolve(reply.value ?? null);
  else w.reject(new Error(typeof reply.error === 'string' ? reply.error : 'Error'));
}

function dispatch(text: string) {
  const message = JSON.parse(text);
  if (Array.isArray(message)) (message as Pushed[]).forEach((m) => onPushed(m));
  else if ('id' in message && 'ok' in message) settle(message as Reply);
  else onPushed(message as Pushed);
}

function desktopTransport(): Transport | null {
  const handler = window.webkit?.messageHandlers?.tallix;
  if (!handler) return null;
  window.__tallixEvent = dispatch;
  // Pushed before this listener existed: kept by the window, in arrival order.
  const early = window.__tallixPending ?? [];
  delete window.__tallixPending;
  early.forEach(dispatch);
  return { send: (text) => handler.postMessage(text) };
}

function socketTransport(): Transport {
  const secret = new URLSearchParams(location.search).get('secret') ?? '';
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(`${scheme}//${location.host}/bridge?secret=${encodeURIComponent(secret)}`);
  const open = new Promise<void>((resolve, reject) => {
    socket.addEventListener('open', () => resolve());
    socket.addEventListener('error', () => reject(new Error('Sin conexión con Tallix')));
  });
  socket.addEventListener('message', (e) => dispatch(String(e.data)));
  socket.addEventListener('close', () => {
    for (const [id, w] of waiting) {
      waiting.delete(id);
      w.reject(new Error('Sin conexión con Tallix'));
    }
  });
  return {
    // The reply arrives as a message. An open socket sends at once, not in a
    // later microtask: the drawing a keystroke queued would go first.
    send: (text) => {
      if (socket.readyState === WebSocket.OPEN) {
        socket.send(text);
        return Promise.resolve(null);
      }
      return open.then(() => {
        socket.send(text);
        return null;
      });
    },
  };
}

let transport: Transport | null = null;

// `using`: a transport of the caller's (the view's tests); else the window's
// or a WebSocket.
export function connect(pushed: (message: Pushed) => void, using?: Transport) {
  onPushed = pushed;
  transport = using ?? desktopTransport() ?? socketTransport();
}

// The id the last call() was sent with (0 before any).
export const lastCallId = () => nextId - 1;

export function call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!transport) return Promise.reject(new Error('Sin conexión con Tallix'));
  const id = nextId++;
  const text = JSON.stringify({ id, cmd, args });
  return new Promise<T>((resolve, reject) => {
    waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
    transport!.send(text).then(
      (replyText) => {
        if (replyText != null) settle(JSON.parse(replyText) as Reply);
      },
      (e) => {
        waiting.delete(id);
        reject(e instanceof Error ? e : new Error(String(e)));
      },
    );
  });
}
