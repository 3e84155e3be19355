import { call } from '../transport';

export type ErrorState = {
  screen: 'error';
  error: { heading: string; message: string; copied: boolean; copyLabel: string };
};

export function ErrorScreen({ state }: { state: ErrorState }) {
  const e = state.error;
  return (
    <main class="center-page">
      <section class="card error-card" role="alert">
        <h1 class="card-title">{e.heading}</h1>
        <p class="error-message">{e.message}</p>
        <div class="button-row">
          <button class="primary" onClick={() => call('root.retry').catch(() => {})}>
            Reintentar
          </button>
          <button onClick={() => call('root.backToLogin').catch(() => {})}>Volver al login</button>
          <button onClick={() => call('root.copyLogs').catch(() => {})}>{e.copyLabel}</button>
        </div>
      </section>
    </main>
  );
}
