// Colours come from the token sheet only: a literal colour anywhere else in
// the view's styles or code is a look that no token governs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

declare const VIEW_SOURCE: string; // ui/src, set by run.mjs

const LITERAL = /#[0-9a-fA-F]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\(|:\s*[^;{}]*\b(?:white|black|red|green|blue|gray|grey|orange|yellow|purple|pink|silver)\b/g;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sources(join(dir, e.name)) : /\.(css|tsx?)$/.test(e.name) ? [join(dir, e.name)] : [],
  );
}

// The text of a file as it may hold colours: the token block of the sheet left out.
function outsideTokens(file: string): string {
  const text = readFileSync(file, 'utf8');
  if (!file.endsWith('styles.css')) return text;
  const start = text.indexOf(':root {');
  return text.slice(0, start) + text.slice(text.indexOf('}', start) + 1);
}

test('no literal colour outside the token sheet', () => {
  const found = sources(VIEW_SOURCE).flatMap((f) =>
    [...outsideTokens(f).matchAll(LITERAL)].map((m) => `${f.slice(VIEW_SOURCE.length + 1)}: ${m[0]}`),
  );
  assert.deepEqual(found, []);
});
