import '@fontsource/plus-jakarta-sans/latin-400.css';
import '@fontsource/plus-jakarta-sans/latin-500.css';
import '@fontsource/plus-jakarta-sans/latin-600.css';
import '@fontsource/plus-jakarta-sans/latin-700.css';
import '@fontsource/plus-jakarta-sans/latin-800.css';
import { render } from 'preact';
import { App } from './app';
import { onEvent, startStore } from './store';
import { startPlatform } from './platform';
import { startBenchProbe } from './bench_probe';

onEvent('reloadDocument', () => location.reload());
render(<App />, document.getElementById('root')!);
startStore()
  .then(() => {
    startPlatform();
    startBenchProbe();
  })
  .catch((e) => console.error('[Tallix POS]', e));
