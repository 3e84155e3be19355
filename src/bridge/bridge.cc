/*
 * Carries JSON text between the view and the core. An incoming message is posted to the core
 * executor, parsed, checked against the permission and the command table, and then run as a
 * coroutine whose result or failure goes to the caller's reply. Outgoing states are only marked
 * when they change; one posted flush collects the presenters' views, numbers each waiting topic
 * and sends it to the event sink. The topic, presenter and revision bookkeeping has no lock and
 * belongs to the core thread, while the sink and the permission have a mutex each.
 */
#include "bridge/bridge.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <mutex>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "bridge/presenter.h"
#include "runtime/async.h"

namespace tallix::bridge {

// Held by shared_ptr because posted flushes, received messages and running commands each keep a
// reference, so it may outlive the Bridge that made it. The table is a plain reference and must
// live as long as that work.
struct Bridge::Impl : std::enable_shared_from_this<Impl> {
  Impl(boost::asio::any_io_executor ex, CommandTable& t) : core(std::move(ex)), table(t) {}

  boost::asio::any_io_executor core;
  CommandTable& table;

  std::mutex sinkMutex;  // the sink is set from the host thread
  Sink eventSink;
  bool sinkBatches = false;
  Permission permission;  // core thread only after start
  std::mutex permissionMutex;
  std::function<void(std::string)> onUnhandled;
  Log log;
  // Ids of this page's calls refused and logged here: the view reports every
  // refusal it gets, and one fault is one entry.
  std::set<std::int64_t> loggedRefusals;

  // A rev of 0 means that no flush has sent this topic yet.
  struct TopicState {
    std::uint64_t rev = 0;
    Json state;
  };
  std::map<std::string, TopicState> topics;
  // Two stages of waiting: `changed` holds presenters whose view() is still to be called, `dirty`
  // holds topics whose stored state is still to be sent. A flush moves the first into the second.
  std::set<std::string> dirty;
  std::map<std::string, PresenterBase*> presenters;
  std::set<PresenterBase*> changed;
  bool flushPosted = false;
  // One counter for all topics, so a rev is never shared: two topics in one flush get, say, 41 and
  // 42.
  std::uint64_t lastRev = 0;
  // The id of the view's last call taken up. Every state carries it: a field
  // the view edits can tell a state that was made before its last edit
  // arrived from one that includes it. Ids start again with each page, whose
  // first call is "bridge.hello".
  std::int64_t handled = 0;

  // The sink is copied under the lock and called after it is released, so a slow sink, or one that
  // sets another sink, does not block on this mutex. Without a sink the message is dropped; a
  // topic's state stays stored for the next "bridge.hello".
  void send(const Json& message) {
    Sink sink;
    {
      std::lock_guard lock(sinkMutex);
      sink = eventSink;
    }
    if (sink) sink(dumpText(message));
  }

  bool batches() {
    std::lock_guard lock(sinkMutex);
    return sinkBatches;
  }

  void unhandled(const std::string& message) {
    if (onUnhandled) onUnhandled(message);
  }

  void logError(const std::string& message) {
    if (log) log("error", "bridge", message);
  }

  // A call the view should never have made: logged once, by its id.
  void logRefusal(const Json& id, const std::string& message) {
    logError(message);
    if (!id.is_number_integer()) return;
    loggedRefusals.insert(id.get<std::int64_t>());
    // A view that never reports keeps only the newest.
    constexpr std::size_t kKept = 64;
    while (loggedRefusals.size() > kKept) loggedRefusals.erase(loggedRefusals.begin());
  }

  // The id is used up by the first report that matches it. A refusal not found here, such as one
  // whose id was already pushed out of the kept set, is logged now.
  void viewReportedRefusal(std::int64_t id, const std::string& cmd, const std::string& error) {
    if (loggedRefusals.erase(id) > 0) return;
    logError("La vista recibió un rechazo de " + cmd + ": " + error);
  }

  void schedule() {
    if (flushPosted) return;
    flushPosted = true;
    boost::asio::post(core, [self = shared_from_this()] { self->flush(); });
  }

  // The views of presenters that changed become topic states.
  void pullViews() {
    // Takes one presenter at a time instead of iterating, since view() is foreign code that may
    // change the set.
    while (!changed.empty()) {
      auto* p = *changed.begin();
      // Removed before view() runs, so a change marked during it puts the presenter back in the
      // set.
      changed.erase(changed.begin());
      // Of two presenters on one topic only the newest speaks.
      auto live = presenters.find(p->topic());
      if (live == presenters.end() || live->second != p) continue;
      try {
        // If view() throws, the topic keeps its previous state and is not marked dirty here.
        topics[p->topic()].state = p->view();
        dirty.insert(p->topic());
      } catch (const std::exception& e) {
        unhandled(e.what());
      }
    }
  }

  void flush() {
    // Cleared first, so a change made while this flush runs can post another.
    flushPosted = false;
    pullViews();
    auto names = std::move(dirty);
    dirty.clear();
    Json batch = Json::array();
    // A lone state goes as a plain object even to a sink that takes batches; an array is sent for
    // two topics or more.
    const bool together = names.size() > 1 && batches();
    for (const auto& name : names) {
      auto& t = topics[name];
      t.rev = ++lastRev;
      // Caught per topic, so a failure with one state is reported and the remaining topics still
      // go out.
      try {
        Json message{{"topic", name}, {"rev", t.rev}, {"state", t.state}, {"handled", handled}};
        if (together) batch.push_back(std::move(message));
        else send(message);
      } catch (const std::exception& e) {
        unhandled(e.what());
      }
    }
    if (together && !batch.empty()) {
      try {
        send(batch);
      } catch (const std::exception& e) {
        unhandled(e.what());
      }
    }
  }

  Json snapshot() {
    // Flushing first brings waiting changes into the stored states and gives them their revs, so
    // the replay is current.
    flush();
    Json out = Json::array();
    for (const auto& [name, t] : topics)
      out.push_back(Json{{"topic", name}, {"rev", t.rev}, {"state", t.state}, {"handled", handled}});
    return out;
  }

  bool allowed(const Caller& caller) {
    std::lock_guard lock(permissionMutex);
    // Until a permission is set, every caller is refused.
    return permission && permission(caller);
  }

  static std::string failure(const Json& id, std::string_view text) {
    return dumpText(Json{{"id", id}, {"ok", false}, {"error", text}});
  }

  void handle(std::string message, Caller caller, Sink reply) {
    JsonFailure parseFailure;
    Json request = parseJson(message, &parseFailure);
    if (parseFailure == JsonFailure::tooDeep) {
      if (allowed(caller)) logRefusal(Json(), "Mensaje inválido de la vista");
      reply(failure(Json(), "message nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"));
      return;
    }
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      Json id = request.is_object() && request.contains("id") ? request["id"] : Json();
      if (allowed(caller)) logRefusal(id, "Mensaje inválido de la vista");
      reply(failure(id, "invalid message"));
      return;
    }
    Json id = request.contains("id") ? request["id"] : Json();
    std::string cmd = request["cmd"].get<std::string>();
    // Missing arguments count as an empty object, so a command without required ones can be called
    // with "cmd" alone.
    Json args = request.contains("args") ? request["args"] : Json::object();
    // A caller outside the permission set is refused without a word: a page
    // asks before the window has taken its address, and retries.
    if (!allowed(caller)) {
      reply(failure(id, "Command " + cmd + " not allowed"));
      return;
    }
    try {
      // Checked before the coroutine starts, so that a bad call is logged as the view's fault. A
      // CommandError thrown later, by the handler, is an ordinary answer and is not logged here.
      table.validate(cmd, args);
    } catch (const CommandError& e) {
      logRefusal(id, table.has(cmd) ? "Argumentos inválidos para " + cmd + ": " + e.what()
                                    : "Intención desconocida: " + cmd);
      reply(failure(id, e.what()));
      return;
    }
    // co_spawn gets the lambda itself, not its result, and keeps it alive until the coroutine
    // ends; the captures are used after the await.
    boost::asio::co_spawn(
        core,
        [self = shared_from_this(), id, cmd, args = std::move(args), reply]() -> Task<void> {
          std::string text;
          bool failed = false;
          bool unexpected = false;
          Json value;
          if (id.is_number_integer()) {
            const auto n = id.get<std::int64_t>();
            if (cmd == "bridge.hello") self->loggedRefusals.clear();  // ids start again with the page
            // Set before the command runs, so states the command causes already carry its id.
            // Outside a hello it never goes back: after 9, a call with id 8 leaves 9. A hello with
            // id 1 sets it to 1 even after 120.
            self->handled = cmd == "bridge.hello" ? n : std::max(self->handled, n);
          }
          try {
            value = co_await self->table.invoke(cmd, args);
          } catch (const CommandError& e) {
            failed = true;
            text = e.what();
          } catch (const std::exception& e) {
            failed = unexpected = true;
            text = e.what();
          } catch (...) {
            failed = unexpected = true;
            text = "Error desconocido";
          }
          if (failed) {
            reply(failure(id, text));
            if (unexpected) self->unhandled(text);
          } else {
            reply(dumpText(Json{{"id", id}, {"ok", true}, {"value", std::move(value)}}));
          }
        },
        boost::asio::detached);
  }
};

Bridge::Bridge(boost::asio::any_io_executor core, CommandTable& table)
    : impl_(std::make_shared<Impl>(std::move(core), table)), table_(table) {
  // The table is not owned here, so its handlers hold weak references: they do not keep the Impl
  // alive, and once it has gone they answer with an empty result.
  std::weak_ptr<Impl> weak = impl_;
  table_.add("bridge.hello", {}, [weak](const Json&) -> Task<Json> {
    auto self = weak.lock();
    co_return Json{{"states", self ? self->snapshot() : Json::array()}};
  });
  table_.add("view.renderFailed", {{"message", ArgType::String}}, [weak](const Json& args) -> Task<Json> {
    if (auto self = weak.lock()) self->unhandled(args.at("message").get<std::string>());
    co_return Json();
  });
  // The view's report of a call the core refused it (see setLog).
  table_.add("view.callRefused", {{"id", ArgType::Integer}, {"cmd", ArgType::String}, {"error", ArgType::String}},
             [weak](const Json& args) -> Task<Json> {
               if (auto self = weak.lock())
                 self->viewReportedRefusal(args.at("id").get<std::int64_t>(), args.at("cmd").get<std::string>(),
                                           args.at("error").get<std::string>());
               co_return Json();
             });
}

Bridge::~Bridge() {
  // Work already posted may still hold the Impl; with the sink cleared it can finish without
  // sending states or events.
  std::lock_guard lock(impl_->sinkMutex);
  impl_->eventSink = nullptr;
}

void Bridge::receive(std::string message, Caller caller, Sink reply) {
  boost::asio::post(impl_->core, [self = impl_, message = std::move(message), caller = std::move(caller),
                                  reply = std::move(reply)]() mutable {
    self->handle(std::move(message), std::move(caller), std::move(reply));
  });
}

void Bridge::setPermission(Permission permission) {
  std::lock_guard lock(impl_->permissionMutex);
  impl_->permission = std::move(permission);
}

void Bridge::setEventSink(Sink sink, bool batches) {
  std::lock_guard lock(impl_->sinkMutex);
  impl_->eventSink = std::move(sink);
  impl_->sinkBatches = batches;
}

// Replaces the stored state at once but sends nothing itself. Of two publishes to one topic before
// the flush, the view gets only the second.
void Bridge::publish(const std::string& topic, Json state) {
  impl_->topics[topic].state = std::move(state);
  impl_->dirty.insert(topic);
  impl_->schedule();
}

void Bridge::emitEvent(const std::string& name, Json payload) {
  // States changed before the event reach the view before it.
  impl_->flush();
  Json message{{"event", name}};
  // An object's members are laid beside the name: "print" with {"text": "a"} becomes {"event":
  // "print", "text": "a"}. A member called "event" is left out so it cannot replace the name.
  // Other payloads go under "value", and null adds nothing.
  if (payload.is_object()) {
    for (auto& [k, v] : payload.items())
      if (k != "event") message[k] = v;
  } else if (!payload.is_null()) {
    message["value"] = std::move(payload);
  }
  try {
    impl_->send(message);
  } catch (const std::exception& e) {
    impl_->unhandled(e.what());
  }
}

void Bridge::setLog(Log log) { impl_->log = std::move(log); }

void Bridge::setUnhandledFailureHandler(std::function<void(std::string)> handler) {
  impl_->onUnhandled = std::move(handler);
}

Json Bridge::snapshot() { return impl_->snapshot(); }

Bridge::Sent Bridge::sent(const std::string& topic) const {
  const auto& impl = *impl_;
  bool pending = impl.dirty.count(topic) > 0;
  for (const auto* p : impl.changed) pending = pending || p->topic() == topic;
  auto it = impl.topics.find(topic);
  // While a newer state waits, publish may already have overwritten the stored one, so it no
  // longer belongs to its rev and is withheld. The pointer returned otherwise refers to the stored
  // state itself: use it before the topic changes again.
  if (pending || it == impl.topics.end() || it->second.rev == 0) return Sent{0, nullptr, pending};
  return Sent{it->second.rev, &it->second.state, false};
}

void Bridge::reportFailure(const std::string& message) { impl_->unhandled(message); }

void Bridge::attach(PresenterBase& presenter) { impl_->presenters[presenter.topic()] = &presenter; }

void Bridge::detach(PresenterBase& presenter) {
  // Needed before a presenter is destroyed, as the next flush would otherwise call through its
  // pointer.
  impl_->changed.erase(&presenter);
  auto it = impl_->presenters.find(presenter.topic());
  // When a newer presenter has taken the topic, the older one's detach leaves that entry in place.
  if (it != impl_->presenters.end() && it->second == &presenter) impl_->presenters.erase(it);
}

void Bridge::markChanged(PresenterBase& presenter) {
  // Only the pointer is noted; view() runs at the flush, so many edits in one turn cost one view.
  impl_->changed.insert(&presenter);
  impl_->schedule();
}

PresenterBase* Bridge::presenter(const std::string& topic) const {
  auto it = impl_->presenters.find(topic);
  return it == impl_->presenters.end() ? nullptr : it->second;
}

std::string originOf(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  for (char c : url.substr(0, sep))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  auto origin = url.substr(0, end == std::string_view::npos ? url.size() : end);
  if (origin.size() == sep + 3) return {};
  return std::string(origin);
}

bool isBuiltInDocument(const Caller& caller, std::string_view origin) {
  // An empty `origin` is refused explicitly, since originOf also gives an empty text for an
  // address without one and the two would compare equal.
  if (!caller.mainWindow || !caller.mainFrame || origin.empty()) return false;
  return originOf(caller.documentUrl) == origin;
}

}  // namespace tallix::bridge
