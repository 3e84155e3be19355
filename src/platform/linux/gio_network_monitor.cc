/*
 * Watches network availability on a GLib thread with its own main context and passes changes to a
 * core executor. The constructor starts the thread and waits until its loop runs. From then on
 * both GIO signals lead to changed(), which stores the new state and posts a listener call when
 * the value has flipped. The state sits in a block held by shared_ptr, so a posted call can
 * outlive the monitor object. The destructor clears the alive flag, quits the loop from inside its
 * own context and joins the thread.
 */
#include "platform/linux/gio_network_monitor.h"

#include <future>

#include <boost/asio/post.hpp>
#include <gio/gio.h>

namespace tallix::platform {

struct GioNetworkMonitor::Shared {
  boost::asio::any_io_executor core;
  std::atomic<bool> online{true};
  std::atomic<bool> alive{true};
  std::function<void(bool)> listener;  // core thread only
  GNetworkMonitor* monitor = nullptr;  // monitor thread only
  bool lastReported = true;            // monitor thread only

  static void changed(std::shared_ptr<Shared> self) {
    bool now = g_network_monitor_get_network_available(self->monitor);
    self->online = now;
    // Both signals can report the same change, so repeats stop here. Starting from true, the
    // reports true, false, false post one call, with false.
    if (now == self->lastReported) return;
    self->lastReported = now;
    boost::asio::post(self->core, [self, now] {
      if (self->alive && self->listener) self->listener(now);
    });
  }
};

namespace {

// Runs fn inside the loop of the context. Unlike g_main_context_invoke it never
// runs fn on the calling thread, even before the loop has started.
void runInContext(GMainContext* context, GSourceFunc fn, gpointer data) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, fn, data, nullptr);
  g_source_attach(source, context);
  // Attaching gave the context its own reference, so the one from g_idle_source_new is dropped
  // here.
  g_source_unref(source);
}

struct SignalTarget {
  std::shared_ptr<GioNetworkMonitor::Shared> shared;
};

void onNetworkChanged(GNetworkMonitor*, gboolean, gpointer user) {
  GioNetworkMonitor::Shared::changed(static_cast<SignalTarget*>(user)->shared);
}

void onAvailableNotify(GObject*, GParamSpec*, gpointer user) {
  GioNetworkMonitor::Shared::changed(static_cast<SignalTarget*>(user)->shared);
}

}  // namespace

GioNetworkMonitor::GioNetworkMonitor(boost::asio::any_io_executor core, std::function<GNetworkMonitor*()> makeMonitor)
    : shared_(std::make_shared<Shared>()) {
  shared_->core = std::move(core);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, make = std::move(makeMonitor), &ready] {
    g_main_context_push_thread_default(context_);
    GNetworkMonitor* monitor = nullptr;
    if (make) {
      monitor = make();
    } else if (GNetworkMonitor* system = g_network_monitor_get_default()) {
      // The default monitor belongs to GIO. Taking a reference makes both branches yield an owned
      // one, which the single unref after the loop releases.
      monitor = G_NETWORK_MONITOR(g_object_ref(system));
    }
    SignalTarget target{shared_};
    gulong changedId = 0, notifyId = 0;
    if (monitor) {
      shared_->monitor = monitor;
      // The starting state is stored without telling the listener; it is read through isOnline().
      bool now = g_network_monitor_get_network_available(monitor);
      shared_->online = now;
      shared_->lastReported = now;
      changedId = g_signal_connect(monitor, "network-changed", G_CALLBACK(onNetworkChanged), &target);
      notifyId = g_signal_connect(monitor, "notify::network-available", G_CALLBACK(onAvailableNotify), &target);
    }
    // Ready once the loop runs, so a quit or a call from now on is never lost.
    runInContext(
        context_,
        [](gpointer p) -> gboolean {
          static_cast<std::promise<void>*>(p)->set_value();
          return G_SOURCE_REMOVE;
        },
        &ready);
    g_main_loop_run(loop_);
    if (monitor) {
      g_signal_handler_disconnect(monitor, changedId);
      g_signal_handler_disconnect(monitor, notifyId);
      shared_->monitor = nullptr;
      g_object_unref(monitor);
    }
    g_main_context_pop_thread_default(context_);
  });
  // The thread uses ready by reference, so the constructor has to stay here until the promise is
  // set.
  started.wait();
}

GioNetworkMonitor::~GioNetworkMonitor() {
  // Cleared before the loop quits, so a listener call that is posted but has not yet run is
  // skipped.
  shared_->alive = false;
  runInContext(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  // The thread uses loop_ and context_ until it ends, so the join comes before both unrefs.
  if (thread_.joinable()) thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool GioNetworkMonitor::isOnline() const { return shared_->online.load(); }

void GioNetworkMonitor::setListener(std::function<void(bool online)> listener) { shared_->listener = std::move(listener); }

// The call record lives on this stack, and the wait keeps it valid. Calling this from the
// monitor's own thread would block for good, because the loop could not reach the queued call.
// Without a monitor fn receives nullptr.
void GioNetworkMonitor::runOnMonitorThread(const std::function<void(GNetworkMonitor*)>& fn) {
  struct Call {
    const std::function<void(GNetworkMonitor*)>* fn;
    Shared* shared;
    std::promise<void> done;
  } call{&fn, shared_.get(), {}};
  auto finished = call.done.get_future();
  runInContext(
      context_,
      [](gpointer user) -> gboolean {
        auto* c = static_cast<Call*>(user);
        (*c->fn)(c->shared->monitor);
        c->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  finished.wait();
}

std::unique_ptr<NetworkMonitor> makeNetworkMonitor(boost::asio::any_io_executor core) {
  return std::make_unique<GioNetworkMonitor>(std::move(core));
}

}  // namespace tallix::platform
