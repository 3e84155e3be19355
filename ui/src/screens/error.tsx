import { call } from '../transport';
import { Button, Card } from '../components';

export type ErrorState = {
  screen: 'error';
  error: { heading: string; message: string; copied: boolean; copyLabel: string };
};

export function ErrorScreen({ state }: { state: ErrorState }) {
  const e = state.error;
  return (
    <main class="center-page">
      <Card class="error-card">
        <div role="alert">
          <h1 class="card-title">{e.heading}</h1>
          <p class="error-message">{e.message}</p>
        </div>
        <div class="btn-row">
          <Button variant="primary" onClick={() => call('root.retry').catch(() => {})}>
            Reintentar
          </Button>
          <Button onClick={() => call('root.backToLogin').catch(() => {})}>Volver al login</Button>
          <Button onClick={() => call('root.copyLogs').catch(() => {})}>{e.copyLabel}</Button>
        </div>
      </Card>
    </main>
  );
}
