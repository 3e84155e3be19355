/*
 * Carries clipboard writes and the online state between the core and the page. A clipboard write
 * is an event out and a command back, paired by a request id in pending_; the online report is a
 * command the page sends by itself. Both command handlers capture this, so the objects must
 * outlive the command table's use of them.
 */
#include "app/view_facilities.h"

#include <chrono>

namespace tallix::app {

struct ViewClipboard::Pending {
  explicit Pending(asio::any_io_executor ex) : done(ex) {}
  bool ok = false;
  Event done;
};

ViewClipboard::ViewClipboard(bridge::Bridge& bridge, asio::any_io_executor core) : bridge_(bridge), core_(core) {}

Task<bool> ViewClipboard::setText(std::string text) {
  auto id = nextId_++;
  auto pending = std::make_shared<Pending>(core_);
  pending_[id] = pending;
  bridge_.emitEvent("copyToClipboard", Json{{"requestId", id}, {"text", std::move(text)}});
  // The waiter owns the request: on time-out it is still waiting when this
  // returns, and must not be left pointing at a freed one.
  auto waiter = [](std::shared_ptr<Pending> p) -> Task<void> { co_await p->done.wait(); };
  auto wait = waiter(pending);
  auto answered = co_await raceTimeoutVoid(std::move(wait), std::chrono::milliseconds(5000));
  // Erased on both paths, so an answer that comes after the time-out finds no entry and is ignored
  // by the handler.
  pending_.erase(id);
  pending->done.set();  // ends the waiter left behind on time-out
  co_return answered && pending->ok;
}

void ViewClipboard::registerCommands(bridge::CommandTable& table) {
  using bridge::ArgType;
  table.add("view.clipboardResult", {{"requestId", ArgType::Integer}, {"ok", ArgType::Bool}},
            [this](const Json& args) -> Task<Json> {
              auto it = pending_.find(args.at("requestId").get<std::int64_t>());
              if (it != pending_.end()) {
                // The result is stored before the event is set, because the waiter may read ok as
                // soon as it wakes.
                it->second->ok = args.at("ok").get<bool>();
                it->second->done.set();
              }
              co_return Json();
            });
}

void ViewOnlineReport::registerCommands(bridge::CommandTable& table) {
  using bridge::ArgType;
  table.add("view.online", {{"online", ArgType::Bool}}, [this](const Json& args) -> Task<Json> {
    bool online = args.at("online").get<bool>();
    // Stored before the listener runs, so a listener that asks isOnline() gets the new value.
    online_ = online;
    if (listener_) listener_(online);
    co_return Json();
  });
}

}  // namespace tallix::app
