#pragma once
// The presenter skeleton every screen is built on.
//
// A screen is three things: a state struct, its intents, and a view function.
//
//   struct CounterState { int count = 0; bool busy = false; };
//
//   class CounterPresenter : public bridge::Presenter<CounterState> {
//    public:
//     CounterPresenter(bridge::Bridge& b, asio::any_io_executor ex) : Presenter(b, ex, "counter") {
//       every(4000ms, [this] { edit().count++; });             // ends with the presenter
//       own(someService.listen([this] { edit().count = 0; })); // released with the presenter
//     }
//     void bump() { edit().count++; }      // edit() marks the state changed
//     Task<void> save() {                  // a coroutine of the presenter
//       edit().busy = true;
//       auto r = co_await step(api.save(state().count));  // never resumes once the presenter is gone
//       edit().busy = false;
//     }
//     Json view() const override { return {{"count", state().count}, {"busy", state().busy}}; }
//
//     static void registerIntents(bridge::CommandTable& t, bridge::Bridge& b) {
//       bridge::Intents<CounterPresenter>(t, b, "counter")
//           .add("bump", {}, [](CounterPresenter& p, const Json&) { p.bump(); })
//           .add("save", {}, [](CounterPresenter& p, const Json&) { return p.save(); });
//     }
//   };
//
// What the skeleton guarantees:
// - Publishing: any number of edit()/changed() calls in one turn of the core
//   loop give one view() call and one publish under the topic, at the end of
//   the turn (earlier only when the bridge must flush: an event, a hello).
//   The first state is published without asking.
// - Lifetime: when the presenter is destroyed, its timers are cancelled, what
//   it own()s is released, and every coroutine waiting in step() or sleep()
//   ends there instead of resuming (it unwinds with PresenterGone, which
//   spawn() and the intents swallow). So after any co_await that goes through
//   step() or sleep(), `this` is still alive. A plain co_await of something
//   else does not give that guarantee: wrap it in step().
// - Intents: "topic.intent" commands with their argument types, registered
//   once at start; each call goes to the live presenter of that topic, or
//   answers null when there is none (or it goes away during the call).
// - Failures: an exception escaping spawn() or view(), or reportFailure(),
//   becomes the root's error screen (through the bridge), as an exception
//   escaping an intent does.
// Core thread only, like everything in the core.
#include <concepts>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/command_table.h"
#include "runtime/async.h"
#include "runtime/clock.h"
#include "runtime/json.h"

namespace tallix::bridge {

// How a coroutine of a destroyed presenter stops: thrown where it would
// otherwise resume, swallowed by spawn() and by the intents.
struct PresenterGone : std::exception {
  const char* what() const noexcept override { return "presenter gone"; }
};

// What the coroutines of a presenter hold on to: whether it is gone, and its
// pending timers (cancelled when it goes).
struct LifeState {
  bool gone = false;
  std::list<Timer*> timers;
};

class PresenterBase {
 public:
  PresenterBase(const PresenterBase&) = delete;
  PresenterBase& operator=(const PresenterBase&) = delete;
  virtual ~PresenterBase();

  const std::string& topic() const { return topic_; }
  // The view state published under the topic.
  virtual Json view() const = 0;

  // A copyable "is the presenter still there" test, for callbacks handed to
  // services (they may outlive the presenter).
  class Alive {
   public:
    explicit operator bool() const { return life_ && !life_->gone; }

   private:
    friend class PresenterBase;
    explicit Alive(std::shared_ptr<const LifeState> life) : life_(std::move(life)) {}
    std::shared_ptr<const LifeState> life_;
  };
  Alive alive() const { return Alive(life_); }

 protected:
  PresenterBase(Bridge& bridge, asio::any_io_executor executor, std::string topic);

  // The state changed: publish it at the end of this loop turn.
  void changed();

  // Runs work on the core loop from a later turn; it never starts when the
  // presenter has gone by then, it ends quietly when the presenter goes, and
  // any other failure becomes the error screen.
  void spawn(Task<void> work);

  // Awaits op; resumes the caller only while the presenter exists.
  template <class T>
  Task<T> step(Task<T> op) {
    return stepFor(life_, std::move(op));
  }
  // Waits on the injected clock; the wait ends when the presenter goes.
  Task<void> sleep(Clock::duration d) { return sleepFor(life_, d); }

  // fn once after d / every d, until the presenter goes.
  void after(Clock::duration d, std::function<void()> fn);
  void every(Clock::duration d, std::function<void()> fn);

  // Keeps `held` until the presenter goes: a remover function is called then,
  // anything else (a Subscription, a child object) is destroyed then.
  template <class T>
  void own(T held) {
    if constexpr (std::is_invocable_v<T&>) {
      releases_.push_back(std::function<void()>(std::move(held)));
    } else {
      auto box = std::make_shared<T>(std::move(held));
      releases_.push_back([box]() mutable { box.reset(); });
    }
  }

  // fn wrapped so that it does nothing once the presenter has gone.
  template <class F>
  auto guard(F fn) const {
    return [a = alive(), fn = std::move(fn)](auto&&... args) mutable {
      if (a) fn(std::forward<decltype(args)>(args)...);
    };
  }

  // An unexpected failure: the root's error screen.
  void reportFailure(const std::string& message);

  asio::any_io_executor executor() const { return executor_; }
  Bridge& bridge() const { return bridge_; }

 private:
  template <class T>
  static Task<T> stepFor(std::shared_ptr<LifeState> life, Task<T> op);
  static Task<void> sleepFor(std::shared_ptr<LifeState> life, Clock::duration d);

  Bridge& bridge_;
  asio::any_io_executor executor_;
  std::string topic_;
  std::shared_ptr<LifeState> life_;
  std::vector<std::function<void()>> releases_;
};

template <class T>
Task<T> PresenterBase::stepFor(std::shared_ptr<LifeState> life, Task<T> op) {
  if (life->gone) throw PresenterGone();
  // Whatever op ends with, a presenter that has gone hears nothing of it.
  if constexpr (std::is_void_v<T>) {
    try {
      co_await std::move(op);
    } catch (...) {
      if (life->gone) throw PresenterGone();
      throw;
    }
    if (life->gone) throw PresenterGone();
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await std::move(op));
    } catch (...) {
      if (life->gone) throw PresenterGone();
      throw;
    }
    if (life->gone) throw PresenterGone();
    co_return std::move(*value);
  }
}

// A presenter owning a state struct of type State.
template <class State>
class Presenter : public PresenterBase {
 public:
  const State& state() const { return state_; }

 protected:
  using PresenterBase::PresenterBase;
  // The state, to change it; the change is published at the end of the turn.
  State& edit() {
    changed();
    return state_;
  }

 private:
  State state_{};
};

// Registers the intents of presenter type P under "topic.intent". A handler
// is called as handler(P&, const Json& args) and answers void, Json,
// Task<void> or Task<Json>; the view gets null for the void forms.
template <class P>
class Intents {
 public:
  Intents(CommandTable& table, Bridge& bridge, std::string topic)
      : table_(table), bridge_(bridge), topic_(std::move(topic)) {}

  template <class F>
  Intents& add(const std::string& intent, std::vector<ArgSpec> args, F handler) {
    Bridge* bridge = &bridge_;
    std::string topic = topic_;
    table_.add(topic_ + "." + intent, std::move(args),
               [bridge, topic, handler = std::move(handler)](const Json& args) -> Task<Json> {
                 auto* presenter = dynamic_cast<P*>(bridge->presenter(topic));
                 if (!presenter) co_return Json();
                 try {
                   using R = std::invoke_result_t<const F&, P&, const Json&>;
                   if constexpr (std::is_void_v<R>) {
                     handler(*presenter, args);
                     co_return Json();
                   } else if constexpr (std::is_same_v<R, Task<void>>) {
                     auto task = handler(*presenter, args);
                     co_await std::move(task);
                     co_return Json();
                   } else if constexpr (std::is_same_v<R, Task<Json>>) {
                     auto task = handler(*presenter, args);
                     co_return co_await std::move(task);
                   } else {
                     co_return Json(handler(*presenter, args));
                   }
                 } catch (const PresenterGone&) {
                 }
                 co_return Json();
               });
    return *this;
  }

 private:
  CommandTable& table_;
  Bridge& bridge_;
  std::string topic_;
};

}  // namespace tallix::bridge
