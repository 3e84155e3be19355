// Runs the view's unit tests (ui/tests/*.test.ts) with node's own test runner:
// esbuild turns each into plain JavaScript first (types are checked by tsc).
import { build } from 'esbuild';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const tests = readdirSync(here).filter((f) => f.endsWith('.test.ts'));
const out = mkdtempSync(join(tmpdir(), 'tallix-view-tests-'));
try {
  await build({
    entryPoints: tests.map((f) => join(here, f)),
    // In every test: a call the core refuses fails it.
    inject: [join(here, 'refusals.ts')],
    define: { VIEW_SOURCE: JSON.stringify(join(here, '..', 'src')) },
    outdir: out,
    outExtension: { '.js': '.mjs' },
    bundle: true,
    format: 'esm',
    platform: 'node',
    target: 'node20',
    logLevel: 'warning',
  });
  const files = readdirSync(out).filter((f) => f.endsWith('.mjs')).map((f) => join(out, f));
  const run = spawnSync(process.execPath, ['--test', ...files], { stdio: 'inherit' });
  process.exitCode = run.status ?? 1;
} finally {
  rmSync(out, { recursive: true, force: true });
}
