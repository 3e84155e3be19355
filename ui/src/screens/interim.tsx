// The signed-out state until the sign-in screen is built: the root already
// reaches it, so show where the till stands.
export type SignedOutState = { screen: 'signIn' };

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
