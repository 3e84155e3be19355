// The signed-out and signed-in states until their screens are built: the root
// already reaches them, so show where the till stands.
type Session = {
  branchName?: string;
  userFullName?: string;
  organizationName?: string;
};

export type SignedOutState = { screen: 'signIn' };
export type SignedInState = { screen: 'frame'; session: Session | null };

export function SignedOutScreen() {
  return (
    <main class="center-page">
      <section class="card">
        <img class="card-mark" src="/brand/tallixapp.png" alt="Tallix" width={64} height={64} />
        <h1 class="card-title">Tallix POS</h1>
        <p class="muted">Sin sesión iniciada en este PC.</p>
      </section>
    </main>
  );
}

export function SignedInScreen({ state }: { state: SignedInState }) {
  const s = state.session ?? {};
  return (
    <main class="center-page">
      <section class="card">
        <img class="card-mark" src="/brand/tallixapp.png" alt="Tallix" width={64} height={64} />
        <h1 class="card-title">{s.organizationName || 'Tallix POS'}</h1>
        <p class="muted">
          {s.branchName} · {s.userFullName}
        </p>
      </section>
    </main>
  );
}
