// What the page does for the core because only the page can: its address,
// its keys, its full-screen mode, its clipboard and its online report. The
// core decides what each one means.
import { call } from './transport';
import { onEvent } from './store';

async function handOverAddress() {
  const answer = await call<{ replaceAddress: string | null } | null>('root.setAddress', { address: location.href });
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
        call('root.toggleFullscreen').catch(() => {});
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
      () => call('view.clipboardResult', { requestId, ok: true }),
      () => call('view.clipboardResult', { requestId, ok: false }),
    ).catch(() => {});
  });
  const reportOnline = () => call('view.online', { online: navigator.onLine }).catch(() => {});
  window.addEventListener('online', reportOnline);
  window.addEventListener('offline', reportOnline);
  // Only browser mode registers "view.online"; inside the window the call simply fails.
  if (!window.webkit?.messageHandlers?.tallix) reportOnline();
  handOverAddress().catch((e) => console.error('[Tallix POS]', e));
}
