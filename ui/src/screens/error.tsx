import { send } from '../intent';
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
          <Button variant="primary" onClick={() => send('root.retry')}>
            Reintentar
          </Button>
          <Button onClick={() => send('root.backToLogin')}>Volver al login</Button>
          <Button onClick={() => send('root.copyLogs')}>{e.copyLabel}</Button>
        </div>
      </Card>
    </main>
  );
}
