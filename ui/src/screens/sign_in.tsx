// The sign-in screen: the form, or the branch choice while one is pending.
// The core decides everything; the view keeps the two texts being typed.
import { useEffect, useRef, useState } from 'preact/hooks';
import { send } from '../intent';
import { useTopic } from '../store';
import { Banner, Button, Card, Field } from '../components';

type Branch = { id: string; name: string };

export type SignInState = {
  face: 'form' | 'branchChoice';
  desktopShell: boolean;
  subtitle: string;
  hint: string;
  downloadPageUrl: string | null;
  login: string;
  busy: boolean;
  submitLabel: string;
  error: string | null;
  branches: Branch[];
};

function Brand() {
  return <img class="card-mark" src="/brand/tallixapp.png" alt="Tallix" width={72} height={72} />;
}

function SignInForm({
  state,
  login,
  password,
  onLogin,
  onPassword,
}: {
  state: SignInState;
  login: string;
  password: string;
  onLogin: (v: string) => void;
  onPassword: (v: string) => void;
}) {
  const submit = (e: Event) => {
    e.preventDefault();
    send('signIn.submit');
  };
  return (
    <Card class="sign-in-card">
      <div class="sign-in-intro">
        <Brand />
        <h1 class="card-title">Tallix POS</h1>
        <p class="muted sign-in-subtitle">{state.subtitle}</p>
        {state.downloadPageUrl ? (
          <Banner tone="warning">
            <span>
              Esto no es la app instalada. Descarga <strong>Tallix</strong> desde{' '}
              <a class="banner-link" href={state.downloadPageUrl} target="_blank" rel="noopener noreferrer">
                {state.downloadPageUrl}
              </a>
            </span>
          </Banner>
        ) : null}
      </div>
      <div class="sign-in-main">
        <form class="sign-in-form" onSubmit={submit} noValidate>
          <Field
            label="Usuario o correo"
            value={login}
            onInput={onLogin}
            autoComplete="username"
            autoFocus
            autoCapitalize="none"
            spellcheck={false}
          />
          <Field
            label="Contraseña"
            type="password"
            value={password}
            onInput={onPassword}
            autoComplete="current-password"
          />
          {state.error ? <Banner tone="error">{state.error}</Banner> : null}
          {/* Disabled only while busy: Enter must reach the core even before its
              answer to the last keystroke arrives; the core ignores an incomplete form. */}
          <Button variant="primary" size="large" block type="submit" disabled={state.busy} aria-busy={state.busy}>
            {state.submitLabel}
          </Button>
        </form>
        <p class="muted sign-in-hint">{state.hint}</p>
      </div>
    </Card>
  );
}

function BranchChoice({ state }: { state: SignInState }) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <Card class="sign-in-card">
      <div class="sign-in-intro">
        <Brand />
        <h1 class="card-title">Elige tu sucursal</h1>
        <p class="muted sign-in-subtitle">Selecciona la sucursal en la que venderás ahora.</p>
      </div>
      <div class="sign-in-main">
        {state.error ? <Banner tone="error">{state.error}</Banner> : null}
        <div class="branch-list" role="group" aria-label="Sucursales">
          {state.branches.map((b, i) => (
            <Button
              key={b.id}
              size="large"
              block
              buttonRef={i === 0 ? first : undefined}
              disabled={state.busy}
              onClick={() => send('signIn.chooseBranch', { branchId: b.id })}
            >
              {b.name}
            </Button>
          ))}
        </div>
        <Button variant="ghost" block onClick={() => send('signIn.backToForm')}>
          Volver al inicio de sesión
        </Button>
      </div>
    </Card>
  );
}

export function SignInScreen() {
  const { state } = useTopic<SignInState>('signIn');
  // The texts being typed; they outlive a trip to the branch choice and back.
  const [login, setLogin] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  useEffect(() => {
    // A new page starts with an empty password field: the core must agree.
    send('signIn.setPassword', { value: '' });
  }, []);
  if (!state) return <main class="center-page" />;
  const shownLogin = login ?? state.login;
  const onLogin = (v: string) => {
    setLogin(v);
    send('signIn.setLogin', { value: v });
  };
  const onPassword = (v: string) => {
    setPassword(v);
    send('signIn.setPassword', { value: v });
  };
  return (
    <main class="center-page sign-in-page">
      {state.face === 'branchChoice' ? (
        <BranchChoice state={state} />
      ) : (
        <SignInForm state={state} login={shownLogin} password={password} onLogin={onLogin} onPassword={onPassword} />
      )}
    </main>
  );
}
