// The real desktop host around a small test document: it answers test
// commands over the bridge, records what the link script sends to
// openExternalUrl, and prints one "SMOKE ..." line with the page's verdict.
// A line "exit N" on standard input ends it through exitProcess(N).
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "bridge/bridge.h"
#include "bridge/command_table.h"
#include "runtime/async.h"
#include "shell/desktop_host.h"

namespace {

using tallix::Json;
using tallix::Task;
using tallix::bridge::ArgType;

// A module script runs after the document is parsed, so app.js can find root, links and inner by
// id without waiting for them.
const char* kIndex = R"HTML(<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Tallix POS</title>
<script type="module" src="/app.js"></script></head>
<body><div id="root">Cargando…</div><div id="links"></div>
<iframe id="inner" src="/frame.html"></iframe></body></html>
)HTML";

// The frame calls the bridge only when the page posts it a message, and passes back either the
// reply or the rejection. The page wants a JSON reply with ok false, so a "rejected: ..." text,
// which does not parse, counts as a failure.
const char* kFrame = R"HTML(<!doctype html><html><body><script>
window.addEventListener('message', function () {
  window.webkit.messageHandlers.tallix.postMessage(JSON.stringify({ id: 1, cmd: 'test.echo', args: { text: 'frame' } }))
    .then(function (reply) { parent.postMessage({ frameReply: reply }, '*'); },
          function (e) { parent.postMessage({ frameReply: 'rejected: ' + e }, '*'); });
});
</script></body></html>
)HTML";

// Failed checks are collected, so one run reports them all, while a wait of over 20 seconds throws
// and is reported as a page error. The window's click listener notes whether the link script
// cancelled the click, then cancels it itself so no test link leads away. The JS delimiter is
// needed because an onclick value contains a closing parenthesis followed by a quote.
const char* kApp = R"JS(
let next = 1;
const send = (cmd, args) =>
  window.webkit.messageHandlers.tallix.postMessage(JSON.stringify({ id: next++, cmd, args })).then(JSON.parse);

const events = [];
window.__tallixEvent = (text) => events.push(JSON.parse(text));

function waitFor(check, what) {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const tick = () => {
      if (check()) resolve();
      else if (Date.now() - started > 20000) reject(new Error('gave up waiting: ' + what));
      else setTimeout(tick, 20);
    };
    tick();
  });
}

// [label, html, click options, sent to openExternalUrl or null]
const links = [
  ['blank https', '<a href="https://example.com/a" target="_blank">x</a>', {}, 'https://example.com/a'],
  ['same window', '<a href="https://example.com/b">x</a>', {}, null],
  ['ctrl', '<a href="https://example.com/c">x</a>', { ctrlKey: true }, 'https://example.com/c'],
  ['shift', '<a href="https://example.com/d">x</a>', { shiftKey: true }, 'https://example.com/d'],
  ['middle button', '<a href="https://example.com/e" target="_blank">x</a>', { button: 1 }, null],
  ['alt', '<a href="https://example.com/f" target="_blank">x</a>', { altKey: true }, null],
  ['meta', '<a href="https://example.com/g" target="_blank">x</a>', { metaKey: true }, null],
  ['file', '<a href="file:///etc/hostname" target="_blank">x</a>', {}, null],
  ['own origin', '<a href="/other.html" target="_blank">x</a>', {}, null],
  ['mailto', '<a href="mailto:caja@tallix.cl" target="_blank">x</a>', {}, 'mailto:caja@tallix.cl'],
  ['tel', '<a href="tel:+56912345678" target="_blank">x</a>', {}, 'tel:+56912345678'],
  ['inner element', '<a href="http://example.com/h" target="_blank"><span>x</span></a>', {}, 'http://example.com/h'],
  ['no address', '<a target="_blank">x</a>', {}, null],
  ['already cancelled', '<a href="https://example.com/i" target="_blank" onclick="event.preventDefault()">x</a>', {}, null],
];

async function main() {
  const failures = [];
  const check = (ok, what) => { if (!ok) failures.push(what); };

  const echo = await send('test.echo', { text: 'hola ñandú' });
  check(echo.ok === true && echo.value === 'hola ñandú', 'echo round trip: ' + JSON.stringify(echo));

  const unknown = await send('test.nothing', {});
  check(unknown.ok === false, 'unknown command refused');

  const missing = await fetch('/missing.txt');
  check(missing.status === 404, 'missing asset is 404, got ' + missing.status);
  const own = await fetch('/app.js');
  const ownType = own.headers.get('content-type') || '';
  check(own.status === 200 && ownType.startsWith('text/javascript'), 'asset answer ' + own.status + ' ' + ownType);

  let frameReply = null;
  window.addEventListener('message', (e) => { if (e.data && e.data.frameReply) frameReply = e.data.frameReply; });
  const inner = document.getElementById('inner');
  await waitFor(() => inner.contentDocument && inner.contentDocument.readyState === 'complete', 'frame loaded');
  inner.contentWindow.postMessage('ping', '*');
  await waitFor(() => frameReply !== null, 'frame reply');
  let frameParsed = null;
  try { frameParsed = JSON.parse(frameReply); } catch (e) {}
  check(frameParsed && frameParsed.ok === false, 'a call from a frame is refused: ' + frameReply);

  for (const on of [false, true]) {
    const set = await send('test.setFullscreen', { on });
    check(set.ok === true, 'setFullscreen ' + on);
    let state = null;
    await waitFor(() => {
      send('test.isFullscreen', {}).then((r) => { state = r.value; });
      return state === on;
    }, 'fullscreen ' + on);
  }

  await send('test.emit', { name: 'ping' });
  await waitFor(() => events.some((e) => e.event === 'ping'), 'event');

  const box = document.getElementById('links');
  const expectedUrls = [];
  window.addEventListener('click', (e) => { e.__seenPrevented = e.defaultPrevented; e.preventDefault(); });
  for (const [label, html, opts, url] of links) {
    box.innerHTML = html;
    const target = box.querySelector('span') || box.querySelector('a');
    const ev = new MouseEvent('click', Object.assign({ bubbles: true, cancelable: true, composed: true, button: 0 }, opts));
    target.dispatchEvent(ev);
    const cancelled = ev.__seenPrevented;
    const expectCancelled = url !== null || label === 'already cancelled';
    check(cancelled === expectCancelled, 'link "' + label + '" cancelled=' + cancelled);
    if (url) expectedUrls.push(url);
  }
  const opened = await send('test.opened', {});
  check(JSON.stringify(opened.value) === JSON.stringify(expectedUrls),
        'opened ' + JSON.stringify(opened.value) + ' expected ' + JSON.stringify(expectedUrls));

  // Leaving the built-in origin or opening windows is refused; had the page
  // gone, the report below would never be sent.
  await send('test.log', { text: 'navigation checks' });
  localStorage.setItem('tallix-smoke', 'guardado');
  const opened2 = window.open('tallix://localhost/index.html', '_blank');
  check(!opened2, 'window.open refused');
  await send('test.log', { text: 'window.open answered ' + opened2 });
  location.href = 'tallix://otro/index.html';
  await new Promise((resolve) => setTimeout(resolve, 1500));
  check(location.href === 'tallix://localhost/index.html', 'still on the document: ' + location.href);

  const reported = await send('test.report', { failures });
  document.getElementById('root').textContent = (failures.length ? 'FALLÓ ' : 'Listo ') + JSON.stringify(reported);
}
main().catch((e) => send('test.report', { failures: ['page error: ' + e] }));
window.addEventListener('pagehide', () => send('test.log', { text: 'leaving ' + location.href }));
)JS";

// Paths are matched exactly, and both "/" and "/index.html" give the document. For nothing found
// the page expects a 404, which it checks with /missing.txt.
std::optional<tallix::shell::ServedAsset> testAssets(std::string_view path) {
  if (path == "/" || path == "/index.html") return tallix::shell::ServedAsset{"text/html; charset=utf-8", kIndex};
  if (path == "/frame.html") return tallix::shell::ServedAsset{"text/html; charset=utf-8", kFrame};
  if (path == "/app.js") return tallix::shell::ServedAsset{"text/javascript; charset=utf-8", kApp};
  return std::nullopt;
}

void say(const std::string& line) {
  // std::endl flushes, so a program reading the output through a pipe gets each line at once.
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Done before any thread or window exists, so a start that is handed over can simply return 0.
    if (tallix::shell::DesktopHost::handOverToRunningInstance(argc, argv)) {
      say("handed over");
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tallix-pos: %s\n", e.what());
    return 101;
  }

  boost::asio::io_context core;
  // run() returns as soon as it has no work. The guard keeps the core thread going while it waits
  // for the first command and between commands.
  auto work = boost::asio::make_work_guard(core);
  std::thread coreThread([&] { core.run(); });

  tallix::bridge::CommandTable table;
  tallix::bridge::Bridge bridge(core.get_executor(), table);
  // Guards the list below, which one command fills and another reads.
  std::mutex openedMutex;
  std::vector<std::string> opened;

  table.add("test.echo", {{"text", ArgType::String}}, [](const Json& args) -> Task<Json> { co_return args.at("text"); });
  // Only records the address, so no browser opens. The page later compares the list with the
  // addresses it expects.
  table.add("openExternalUrl", {{"url", ArgType::String}}, [&](const Json& args) -> Task<Json> {
    std::lock_guard lock(openedMutex);
    opened.push_back(args.at("url").get<std::string>());
    co_return Json();
  });
  table.add("test.opened", {}, [&](const Json&) -> Task<Json> {
    std::lock_guard lock(openedMutex);
    // The JSON value is built from the list while the lock is held. Order matters, because the
    // page compares the two lists as text.
    co_return Json(opened);
  });
  table.add("test.emit", {{"name", ArgType::String}}, [&](const Json& args) -> Task<Json> {
    // The event goes out with an empty object, as the page looks only for the event's name.
    bridge.emitEvent(args.at("name").get<std::string>(), Json::object());
    co_return Json();
  });
  table.add("test.log", {{"text", ArgType::String}}, [](const Json& args) -> Task<Json> {
    say("log " + args.at("text").get<std::string>());
    co_return Json();
  });
  table.add("test.report", {{"failures", ArgType::Any}}, [](const Json& args) -> Task<Json> {
    const Json& f = args.at("failures");
    // An empty list means every check passed. dump() without an indent escapes line breaks inside
    // the texts, so the verdict stays on one line.
    say(f.empty() ? "SMOKE PASS" : "SMOKE FAIL " + f.dump());
    co_return Json();
  });

  // The host needs the bridge, and the two window commands below need the host, so they are added
  // after it but before run() starts.
  tallix::shell::DesktopHost host(argc, argv, bridge, testAssets);
  table.add("test.setFullscreen", {{"on", ArgType::Bool}}, [&](const Json& args) -> Task<Json> {
    // Waits for the window call before answering. The page still polls test.isFullscreen
    // afterwards, for up to 20 seconds, until the state matches.
    co_await host.window().setFullscreen(args.at("on").get<bool>());
    co_return Json();
  });
  table.add("test.isFullscreen", {}, [&](const Json&) -> Task<Json> { co_return Json(co_await host.window().isFullscreen()); });
  // The handler only prints; it does not ask the window to close.
  host.setCloseRequestHandler([] { say("close requested"); });

  // Reading standard input blocks, so it gets a thread of its own and leaves the main thread to
  // host.run().
  std::thread control([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // rfind with position 0 tests only the start of the line. For "exit 3" the text from index 5
      // is "3", which becomes the exit code, and the thread stops reading.
      if (line.rfind("exit ", 0) == 0) {
        host.window().exitProcess(std::stoi(line.substr(5)));
        return;
      }
      // Unlike exit, a reload keeps the loop reading, so further commands can follow. Other lines
      // are ignored.
      if (line == "reload") host.reloadDocument();
    }
  });
  // Detached because it may still be waiting for a line when the host ends, and a join would then
  // wait for input that might not come.
  control.detach();

  int code = host.run();
  // Releasing the guard and stopping the context lets run() return without waiting for queued
  // work. The join must follow, since destroying a thread that is still joinable terminates the
  // program, and the core thread uses the context declared above.
  work.reset();
  core.stop();
  coreThread.join();
  // Printed after the core thread has ended, so no command can add a log line after it.
  say("exit " + std::to_string(code));
  return code;
}
