#include "bridge/presenter.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tallix::bridge {

PresenterBase::PresenterBase(Bridge& bridge, asio::any_io_executor executor, std::string topic)
    : bridge_(bridge), executor_(std::move(executor)), topic_(std::move(topic)),
      life_(std::make_shared<LifeState>()) {
  bridge_.attach(*this);
  // The first state goes out without the screen asking; view() is ready by then.
  changed();
}

PresenterBase::~PresenterBase() {
  life_->gone = true;
  bridge_.detach(*this);
  for (Timer* t : life_->timers) t->cancel();
  // Newest first, as members would be.
  for (auto it = releases_.rbegin(); it != releases_.rend(); ++it) {
    if (*it) (*it)();
  }
}

void PresenterBase::changed() {
  if (!life_->gone) bridge_.markChanged(*this);
}

void PresenterBase::reportFailure(const std::string& message) { bridge_.reportFailure(message); }

void PresenterBase::spawn(Task<void> work) {
  Bridge* bridge = &bridge_;
  auto life = life_;
  // co_spawn starts the work in a later turn, and its first steps use the
  // presenter before any step() could stop them: work whose presenter went in
  // the meantime never starts.
  auto unlessGone = [](std::shared_ptr<LifeState> life, Task<void> work) -> Task<void> {
    if (life->gone) co_return;
    co_await std::move(work);
  };
  asio::co_spawn(executor_, unlessGone(life, std::move(work)), [bridge, life](std::exception_ptr error) {
    // A presenter that has gone takes its failures with it.
    if (!error || life->gone) return;
    try {
      std::rethrow_exception(error);
    } catch (const PresenterGone&) {
    } catch (const std::exception& e) {
      bridge->reportFailure(e.what());
    } catch (...) {
      bridge->reportFailure("Error desconocido");
    }
  });
}

Task<void> PresenterBase::sleepFor(std::shared_ptr<LifeState> life, Clock::duration d) {
  if (life->gone) throw PresenterGone();
  Timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  auto at = life->timers.insert(life->timers.end(), &timer);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  life->timers.erase(at);
  if (life->gone) throw PresenterGone();
}

void PresenterBase::after(Clock::duration d, std::function<void()> fn) {
  auto run = [](std::shared_ptr<LifeState> life, Clock::duration d, std::function<void()> fn) -> Task<void> {
    auto wait = sleepFor(life, d);
    co_await std::move(wait);
    fn();
  };
  spawn(run(life_, d, std::move(fn)));
}

void PresenterBase::every(Clock::duration d, std::function<void()> fn) {
  auto run = [](std::shared_ptr<LifeState> life, Clock::duration d, std::function<void()> fn) -> Task<void> {
    for (;;) {
      auto wait = sleepFor(life, d);
      co_await std::move(wait);
      fn();
    }
  };
  spawn(run(life_, d, std::move(fn)));
}

}  // namespace tallix::bridge
