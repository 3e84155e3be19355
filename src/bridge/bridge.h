#pragma once
// The view protocol, the same over both transports (WebKit script messages in
// the window, a WebSocket in browser mode):
//   view -> core  {"id": 7, "cmd": "sale.addToCart", "args": {...}}
//   core -> view  {"id": 7, "ok": true, "value": ...} | {"id": 7, "ok": false, "error": "text"}
//   core -> view  {"topic": "sale", "rev": 42, "state": {...}, "handled": 7}  and  {"event": "print", ...}
// "handled" is the id of the view's last call taken up before the state was made.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "bridge/command_table.h"
#include "runtime/json.h"

namespace tallix::bridge {

class PresenterBase;

// Who sent a message, as the transport saw it.
struct Caller {
  bool mainWindow = false;  // the window labelled "main" (always true in browser mode)
  bool mainFrame = false;   // that window's main frame
  std::string documentUrl;  // address of the document that sent it
};

class Bridge {
 public:
  using Sink = std::function<void(std::string json)>;
  using Permission = std::function<bool(const Caller&)>;

  Bridge(boost::asio::any_io_executor core, CommandTable& table);
  ~Bridge();

  // Any thread. The message is handled on the core thread; reply is called
  // there too (the transport hands it to its own thread). A caller outside the
  // permission set, an unknown command or a bad argument is refused before
  // anything runs.
  void receive(std::string message, Caller caller, Sink reply);

  // Who may call anything at all (set by the host before it starts).
  void setPermission(Permission permission);

  // Any thread: where topic states and events go (one live view at a time).
  // With `batches`, the states of one flush go as one JSON array, so the view
  // takes them in one step and draws once (a keystroke changes two topics).
  void setEventSink(Sink sink, bool batches = false);

  // Core thread. States are coalesced to one publish per topic per loop turn;
  // the last state of every topic is kept and replayed to a view that
  // (re)connects with the "bridge.hello" command.
  void publish(const std::string& topic, Json state);
  void emitEvent(const std::string& name, Json payload);

  CommandTable& commands() { return table_; }

  // Core thread: where the bridge writes what it refuses as a fault of the
  // view (an unknown intent, a bad argument, a refusal the view reported with
  // "view.callRefused"): level, category and message of the diagnostic log.
  using Log = std::function<void(const std::string& level, const std::string& category, const std::string& message)>;
  void setLog(Log log);

  // Core thread: an exception other than a CommandError escaping a handler,
  // a failed publish, or a render failure the view reported ("view.renderFailed").
  // The caller still gets its failure reply.
  void setUnhandledFailureHandler(std::function<void(std::string message)> handler);

  // Core thread: the last state of every topic (what "bridge.hello" replays).
  Json snapshot();

  // Core thread: a topic's state as the view was last sent it. `pending`: a
  // newer one goes out at the next flush; `state` is null until it has gone.
  struct Sent {
    std::uint64_t rev = 0;
    const Json* state = nullptr;
    bool pending = false;
  };
  Sent sent(const std::string& topic) const;

  // Core thread: a failure nothing else handles (the unhandled-failure handler).
  void reportFailure(const std::string& message);

  // Core thread, for the presenter skeleton: the live presenter of each topic
  // (the newest one when two overlap), and the ones whose state changed this
  // turn; their view() is published at the next flush.
  void attach(PresenterBase& presenter);
  void detach(PresenterBase& presenter);
  void markChanged(PresenterBase& presenter);
  PresenterBase* presenter(const std::string& topic) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  CommandTable& table_;
};

// The permission set: the main window's main frame showing a document whose
// origin (scheme, host and port) is exactly `origin`.
bool isBuiltInDocument(const Caller& caller, std::string_view origin);

// "scheme://host[:port]" of an absolute URL; empty when it has none.
std::string originOf(std::string_view url);

}  // namespace tallix::bridge
