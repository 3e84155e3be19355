// Typing in the desktop window: the real till in its WebKitGTK window under an
// X server (DISPLAY, or a private Xvfb), the real devserver with 100 000
// products, keys sent to the window by xdotool at a fast typist's pace.
// Prints figures beside their goal; it never fails on a figure.
//
//   node bench/desktop_keys.mjs [build folder]      (make bench runs it)
//
// The page times each key itself (bench_probe.ts, on while the till runs with
// TALLIX_BENCH_FRAMES): from the key event's own timeStamp to the first frame
// after the list showed the results of the text that key made. A key whose
// results were overtaken by a later key's counts until the later ones show.
// Also printed: how long keys waited in the page before their handler ran,
// the main thread's own work in the frame that showed a key's results, and
// the web processes' CPU time per key typed and per second at rest.
//
// The desktop till of a dev or bench build talks to http://127.0.0.1:8787
// alone: the devserver takes that port, so nothing else may hold it.
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { serverRequest, signedInSession } from '../e2e/support.mjs';
import { ms, percentile, sleep, startDevServer } from './support/bench_support.mjs';

const buildDir = resolve(process.argv[2] ?? process.env.TALLIX_BUILD_DIR ?? 'build/release');
const PRODUCTS = 100000;
// The desktop till of a dev build talks to its fixed server address alone.
const SERVER_PORT = 8787;
const ROUNDS = 5;
// A person typing fast: 100 words a minute is about a key every 120 ms.
const TYPING_MS = 120;
const WORDS = ['galletas', 'detergente', 'chocolate', 'mermelada', 'cereal', 'harina', 'nectar', 'queso', 'frutilla', 'premium', 'austral', 'integral'];
const KEYS_PER_WORD = 6;

const home = mkdtempSync(join(tmpdir(), 'tallix-bench-desktop-'));
const framesFile = join(home, 'frames.jsonl');
const stops = [];

function missing(tool) {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    return false;
  } catch {
    return true;
  }
}

function started(child, name) {
  stops.push(() => {
    if (child.exitCode === null) child.kill('SIGTERM');
  });
  child.once('error', (e) => console.error(`${name}: ${e.message}`));
  return child;
}

// A user session of its own: folders, an X server unless one is given, a
// session bus with an unlocked keyring for the till's token.
async function session() {
  const env = {
    ...process.env,
    HOME: join(home, 'home'),
    XDG_RUNTIME_DIR: join(home, 'run'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    NO_AT_BRIDGE: '1',
  };
  for (const d of ['HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME']) mkdirSync(env[d], { recursive: true });
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  if (!env.DISPLAY) {
    const xvfb = started(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] }), 'Xvfb');
    env.DISPLAY = `:${await new Promise((ok) => createInterface({ input: xvfb.stdio[3] }).once('line', (l) => ok(l.trim())))}`;
    if (!missing('openbox')) {
      started(spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' }), 'openbox');
      await sleep(500);
    }
  }
  const bus = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { env }).toString().trim().split('\n');
  env.DBUS_SESSION_BUS_ADDRESS = bus[0];
  stops.push(() => process.kill(Number(bus[1]), 'SIGTERM'));
  const keyring = started(spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] }), 'gnome-keyring-daemon');
  keyring.stdin.end('tallix-bench');
  // Asking the keyring anything before it owns its name would start another,
  // locked one.
  const owned = () =>
    execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env })
      .toString()
      .includes('boolean true');
  for (let i = 0; i < 100 && !owned(); i++) await sleep(100);
  if (!owned()) throw new Error('the keyring did not start');
  return env;
}


// The till as "cajero" signed in before at Sucursal Centro: the server and the
// session in its preferences, the token in the keyring.
async function signIn(env, baseUrl) {
  const { session, token } = await signedInSession(serverRequest(baseUrl), 'cajero');
  const folder = join(env.XDG_DATA_HOME, 'com.tallix.pos');
  mkdirSync(folder, { recursive: true });
  const quote = (s) => `'${String(s).replaceAll("'", "''")}'`;
  execFileSync('sqlite3', [
    join(folder, 'preferences.db'),
    'CREATE TABLE preferences(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;' +
      `INSERT INTO preferences VALUES ('tallix_api_url', ${quote(baseUrl)});` +
      `INSERT INTO preferences VALUES ('tallix_desktop_session', ${quote(JSON.stringify(session))});`,
  ]);
  execFileSync('secret-tool', ['store', '--label=Tallix POS', 'service', 'com.tallix.pos', 'account', 'auth_token'], { env, input: token });
}

// What the page reported so far, one object a line.
function frames() {
  if (!existsSync(framesFile)) return [];
  return readFileSync(framesFile, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}

async function waitForFrame(test, from, limitMs) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    const found = frames().slice(from).find(test);
    if (found) return found;
    await sleep(50);
  }
  return null;
}

// The web processes the window started, and their CPU time in ms.
function webProcesses(tillPid) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === tillPid && stat.includes('(WebKitWebProces')) pids.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}
function cpuMs(pids) {
  const tick = 1000 / Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
  let total = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(fields[11]) + Number(fields[12])) * tick;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

const median = (values) => percentile(values, 50);
const line = (label, value, goal) => console.log(`${label.padEnd(52)} ${value.padStart(20)}   ${goal ?? ''}`);

const xdotool = (env, ...args) => execFileSync('xdotool', args, { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();

async function main() {
  for (const tool of ['xdotool', 'dbus-daemon', 'dbus-send', 'gnome-keyring-daemon', 'secret-tool', 'sqlite3']) {
    if (missing(tool)) {
      console.log(`desktop_keys: ${tool} is not installed; skipped`);
      return;
    }
  }
  const env = await session();
  const server = await startDevServer({ buildDir, products: PRODUCTS, port: SERVER_PORT, env, dataHome: join(home, 'server') });
  started(server.child, 'tallix-devserver');
  const apiUrl = server.url;
  await signIn(env, apiUrl);
  const till = started(
    spawn(join(buildDir, 'src/app/tallix-pos'), [], { env: { ...env, TALLIX_BENCH_FRAMES: framesFile }, stdio: 'ignore' }),
    'tallix-pos',
  );
  // The whole catalog listed: "100000 resultados", no search text.
  const listed = await waitForFrame((f) => /^\d{5,} resultados$/.test(f.count ?? ''), 0, 180000);
  if (!listed) throw new Error(`the sale screen never listed the catalog (the build must talk to http://127.0.0.1:${SERVER_PORT}: a dev or bench preset, configured afresh)`);
  let window = '';
  for (let i = 0; i < 100 && !window; i++) {
    try {
      window = xdotool(env, 'search', '--onlyvisible', '--name', '^Tallix POS$').split('\n')[0];
    } catch {
      await sleep(100);
    }
  }
  try {
    execFileSync('xdotool', ['windowactivate', '--sync', window], { env, stdio: 'ignore', timeout: 10000 });
  } catch {
    // no window manager to confirm it
  }
  const geometry = xdotool(env, 'getwindowgeometry', window).replace(/\s+/g, ' ');
  await sleep(1000);

  const web = webProcesses(till.pid);
  // With nothing typed: what the window costs at rest (a blinking caret),
  // once the work after listing the catalog has settled (some 20 s).
  await sleep(20000);
  const idleFrom = cpuMs(web);
  await sleep(5000);
  const idlePerSecond = (cpuMs(web) - idleFrom) / 5;
  const rounds = [];
  const all = [];
  const lags = [];
  const frameWork = [];
  let keysSent = 0;
  let cpuBefore = cpuMs(web);
  for (let round = 0; round < ROUNDS; round++) {
    const figures = [];
    for (const word of WORDS) {
      // An empty field lists everything again; the word starts after a pause.
      const from = frames().length;
      xdotool(env, 'key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
      await waitForFrame((f) => /^\d{5,} resultados$/.test(f.count ?? ''), from, 10000);
      await sleep(400);
      const typed = word.slice(0, KEYS_PER_WORD);
      const before = frames().length;
      xdotool(env, 'type', '--delay', String(TYPING_MS), typed);
      keysSent += typed.length;
      // Every key of the word timed, or given up on.
      const end = Date.now() + 10000;
      let got = [];
      while (Date.now() < end) {
        got = frames().slice(before).filter((f) => f.painted !== undefined && f.key !== '');
        if (got.length >= typed.length) break;
        await sleep(50);
      }
      for (const f of got) {
        figures.push(f.painted);
        lags.push(f.lag);
        frameWork.push(f.frame);
      }
      if (got.length < typed.length) console.log(`  "${typed}": ${typed.length - got.length} keys without a figure`);
    }
    rounds.push(figures);
    all.push(...figures);
  }
  const cpuPerKey = (cpuMs(web) - cpuBefore) / keysSent;

  console.log(`Typing in the desktop window (WebKitGTK), ${PRODUCTS} products, window ${geometry}, display ${env.DISPLAY}`);
  console.log(`${ROUNDS} rounds of ${WORDS.length} words, ${KEYS_PER_WORD} keys each at a key every ${TYPING_MS} ms, after a pause:`);
  rounds.forEach((r, i) => line(`  round ${i + 1}: key → results painted (p50 / p95)`, `${ms(median(r))} / ${ms(percentile(r, 95))}`));
  line('key → results painted, median of rounds (p50 / p95)', `${ms(median(rounds.map(median)))} / ${ms(median(rounds.map((r) => percentile(r, 95))))}`, 'goal: p95 < 50 ms');
  line(`key → results painted, all ${all.length} keys (p50 / p95)`, `${ms(median(all))} / ${ms(percentile(all, 95))}`, 'goal: p95 < 50 ms');
  line('  key event waiting for its handler (p50 / p95)', `${ms(median(lags))} / ${ms(percentile(lags, 95))}`);
  line('  the showing frame\'s style, layout, paint (p50 / p95)', `${ms(median(frameWork))} / ${ms(percentile(frameWork, 95))}`);
  line('  web process CPU per key typed (clearing included)', ms(cpuPerKey));
  line('  web process CPU per second at rest (20 s after listing)', ms(idlePerSecond));
}

function stopAll() {
  for (const stop of stops.splice(0).reverse()) {
    try {
      stop();
    } catch {
      // already gone
    }
  }
}
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => {
    stopAll();
    rmSync(home, { recursive: true, force: true });
    process.exit(1);
  });
}

try {
  await main();
} finally {
  stopAll();
  await sleep(300);
  rmSync(home, { recursive: true, force: true });
}
