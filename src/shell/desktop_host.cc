// Events and topic states reach the page as window.__tallixEvent(jsonText);
// those that come before the page set it wait in window.__tallixPending.
#include "shell/desktop_host.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/single_instance.h"
#include "platform/window_host.h"
#include "runtime/path_text.h"
#include "shell/link_interception.h"

namespace tallix::shell {

namespace {

constexpr const char* kIdentifier = "com.tallix.pos";
constexpr const char* kTitle = "Tallix POS";
constexpr int kStartupFailure = 101;

// The guard taken by handOverToRunningInstance(), kept until the host runs.
std::unique_ptr<platform::SingleInstance>& heldGuard() {
  // Empty until handOverToRunningInstance() finds this process to be the primary one, and empty
  // again once run() has moved the guard into the host. A local static lets the static method pass
  // the guard on before any DesktopHost exists.
  static std::unique_ptr<platform::SingleInstance> guard;
  return guard;
}

// Json(json) wraps the finished text as a JSON string and dumpText quotes it, so the page function
// receives text and not an object: {"a":1} is passed as "{\"a\":1}".
std::string eventScript(const std::string& json) {
  // A document whose transport is not listening yet keeps the message for it
  // instead of losing it; the transport takes them when it connects.
  return "(window.__tallixEvent || function (m) { (window.__tallixPending = window.__tallixPending || []).push(m); })(" +
         dumpText(Json(json)) + ");";
}

}  // namespace

struct DesktopHost::Impl {
  // Not owned: the destructor still calls it, so the bridge must outlive the host.
  bridge::Bridge* bridge = nullptr;
  std::unique_ptr<platform::WindowHost> host;
  // Shared with the event sink, which keeps its own copy and can read the flag even after this
  // Impl is gone.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<platform::SingleInstance> guard;
  int argc = 0;
  char** argv = nullptr;
  std::function<void()> started;
};

bool DesktopHost::handOverToRunningInstance(int argc, char** argv) {
  auto guard = platform::SingleInstance::acquire(kIdentifier);
  if (guard->primary()) {
    // Letting the guard go out of scope here would give up the primary role, so it is parked for
    // run().
    heldGuard() = std::move(guard);
    return false;
  }
  platform::HandOver message;
  for (int i = 0; i < argc; ++i) message.args.emplace_back(argv[i] ? argv[i] : "");
  // With the error_code form an unreadable working directory gives an empty path instead of an
  // exception, and the hand-over still goes out.
  std::error_code ec;
  message.workingDirectory = pathText(std::filesystem::current_path(ec));
  guard->handOver(message);
  return true;
}

DesktopHost::DesktopHost(int argc, char** argv, bridge::Bridge& bridge, AssetSource assets)
    : impl_(std::make_unique<Impl>()) {
  impl_->argc = argc;
  impl_->argv = argv;
  impl_->bridge = &bridge;
  platform::WindowHostSettings settings;
  settings.title = kTitle;
  settings.identifier = kIdentifier;
  settings.assets = [assets = std::move(assets)](std::string_view path) -> std::optional<platform::WebAsset> {
    auto served = assets(path);
    if (!served) return std::nullopt;
    return platform::WebAsset{std::move(served->contentType), std::move(served->body)};
  };
  settings.documentScript = linkInterceptionScript();
  settings.onMessage = [&bridge](std::string message, platform::MessageSender sender,
                                 std::function<void(std::string)> reply) {
    bridge::Caller caller;
    caller.mainWindow = true;  // the host has one window
    caller.mainFrame = sender.mainFrame;
    caller.documentUrl = std::move(sender.documentUrl);
    bridge.receive(std::move(message), std::move(caller), std::move(reply));
  };
  impl_->host = platform::makeWindowHost(std::move(settings));
  // An owned copy, since the permission callback keeps using the origin after this constructor
  // returns.
  std::string origin(platform::builtInOrigin());
  bridge.setPermission([origin](const bridge::Caller& caller) { return bridge::isBuiltInDocument(caller, origin); });
  platform::WindowHost* host = impl_->host.get();
  auto ended = impl_->ended;
  // The sink holds a bare window host pointer, so it must test the flag before touching it.
  bridge.setEventSink([host, ended](std::string json) {
    if (!ended->load()) host->runScript(eventScript(json));
  }, true);
}

DesktopHost::~DesktopHost() {
  // Order matters: the flag silences the sink first, then the sink is removed, and only then is
  // the window host it points to destroyed.
  impl_->ended->store(true);
  // Stop taking hand-overs before the window they would show goes away.
  impl_->guard.reset();
  impl_->bridge->setEventSink(nullptr);
  impl_->host.reset();
}

platform::WindowControl& DesktopHost::window() { return impl_->host->window(); }
platform::Clipboard& DesktopHost::clipboard() { return impl_->host->clipboard(); }

void DesktopHost::setStartedHandler(std::function<void()> handler) { impl_->started = std::move(handler); }

void DesktopHost::setCloseRequestHandler(std::function<void()> handler) {
  impl_->host->setCloseRequestHandler(std::move(handler));
}

void DesktopHost::reloadDocument() { impl_->host->reloadDocument(); }

int DesktopHost::run() {
  Impl& im = *impl_;
  try {
    // A caller that already made the hand-over check left its guard parked, so the instance is not
    // acquired a second time; otherwise the check happens here.
    if (!heldGuard() && handOverToRunningInstance(im.argc, im.argv)) return 0;
    im.guard = std::move(heldGuard());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tallix-pos: %s\n", e.what());
    return kStartupFailure;
  }
  platform::WindowHost* host = im.host.get();
  // The started handler runs before listening begins, so a hand-over from a second instance cannot
  // be handled ahead of the core's start. Its arguments and folder are ignored; it just raises the
  // window.
  int status = im.host->run([&im, host] {
    if (im.started) im.started();
    im.guard->listen([host](platform::HandOver) { host->bringToFront(); });
  });
  // Window calls made from now on fail at once instead of waiting.
  im.ended->store(true);
  return status;
}

}  // namespace tallix::shell
