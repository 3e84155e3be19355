// What the page does for the core because only the page can: its address,
// its keys, its full-screen mode, its clipboard and its online report. The
// core decides what each one means.
import { ask, send } from './intent';
import { onEvent } from './store';

async function handOverAddress() {
  const answer = await ask<{ replaceAddress: string | null } | null>('root.setAddress', { address: location.href });
  if (answer && typeof answer.replaceAddress === 'string') {
    history.replaceState(history.state, '', answer.replaceAddress);
  }
}

async function toggleDocumentFullscreen(mode: string) {
  try {
    if (mode === 'toggle' && document.fullscreenElement) await document.exitFullscreen();
    else if (!document.fullscreenElement && document.fullscreenEnabled) await document.documentElement.requestFullscreen();
  } catch {
    // Refused by the browser (no user gesture): nothing to do.
  }
}

export function startPlatform() {
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.key === 'F11') {
        e.preventDefault();
        send('root.toggleFullscreen');
      }
    },
    true,
  );
  // The web panel outside the desktop shell: a window that cannot reach back
  // to the till and sends no referrer.
  onEvent('openWindow', (e) => {
    window.open(String(e.url ?? ''), '_blank', 'noopener,noreferrer');
  });
  onEvent('documentFullscreen', (e) => void toggleDocumentFullscreen(String(e.mode ?? 'toggle')));
  onEvent('copyToClipboard', (e) => {
    const requestId = Number(e.requestId);
    const text = String(e.text ?? '');
    const write = navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject(new Error('no clipboard'));
    write.then(
      () => send('view.clipboardResult', { requestId, ok: true }),
      () => send('view.clipboardResult', { requestId, ok: false }),
    );
  });
  // Only browser mode has "view.online": inside the window the shell watches the network.
  if (!window.webkit?.messageHandlers?.tallix) {
    const reportOnline = () => send('view.online', { online: navigator.onLine });
    window.addEventListener('online', reportOnline);
    window.addEventListener('offline', reportOnline);
    reportOnline();
  }
  handOverAddress().catch((e) => console.error('[Tallix POS]', e));
}
