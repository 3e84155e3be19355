export type LoadingState = {
  screen: 'loading';
  loadingText: string;
  versionLine?: string;
};

export function LoadingScreen({ state }: { state: LoadingState }) {
  return (
    <main class="loading">
      <img class="loading-mark" src="/brand/tallixapp.png" alt="Tallix" width={96} height={96} />
      <h1 class="loading-title">Tallix POS</h1>
      <p class="loading-text">{state.loadingText}</p>
      {state.versionLine ? <p class="loading-version">{state.versionLine}</p> : null}
      <div class="loading-dots" aria-hidden="true">
        <span>●</span>
        <span>●</span>
        <span>●</span>
      </div>
    </main>
  );
}
