import { Component, type ComponentChildren, type JSX } from 'preact';
import { send } from './intent';
import { useTopic } from './store';
import { LoadingScreen, type LoadingState } from './screens/loading';
import { ErrorScreen, type ErrorState } from './screens/error';
import { SignInScreen } from './screens/sign_in';
import { FrameScreen } from './screens/frame/frame';

type RootState = { screen: string } & Record<string, unknown>;

// One entry per screen the root can show; the core names the screen.
const screens: Record<string, (state: RootState) => JSX.Element> = {
  loading: (state) => <LoadingScreen state={state as unknown as LoadingState} />,
  error: (state) => <ErrorScreen state={state as unknown as ErrorState} />,
  signIn: () => <SignInScreen />,
  frame: () => <FrameScreen />,
};

// A screen that fails while drawing is reported to the core, which decides
// what to show instead; nothing is drawn until the next root state.
class RenderGuard extends Component<{ resetKey: number; children: ComponentChildren }, { failedAt: number | null }> {
  state = { failedAt: null as number | null };
  componentDidCatch(error: unknown) {
    this.setState({ failedAt: this.props.resetKey });
    const message = error instanceof Error ? error.message : String(error);
    send('view.renderFailed', { message });
  }
  render() {
    return this.state.failedAt === this.props.resetKey ? null : this.props.children;
  }
}

export function App() {
  const { state, rev } = useTopic<RootState>('root');
  if (!state) return null;
  const draw = screens[state.screen];
  return <RenderGuard resetKey={rev}>{draw ? draw(state) : null}</RenderGuard>;
}
