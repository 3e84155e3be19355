import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';

// The view is served from the executable (or the browser-mode server) at "/".
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/',
  publicDir: 'public',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: process.env.TALLIX_UI_OUT ?? fileURLToPath(new URL('../build/ui-dist', import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: 'es2020',
    sourcemap: false,
  },
});
