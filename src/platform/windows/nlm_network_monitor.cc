/*
 * Keeps an online flag current from the Network List Manager and tells a listener when it changes.
 * The constructor starts a thread that does the COM setup, takes a first reading, subscribes a
 * sink and then sleeps until the destructor wakes it. Events reach the sink on COM threads, update
 * the shared state and are posted to the core executor, where the listener runs. That state is
 * held by shared_ptr, so a posted call or a late event can outlive the monitor.
 */
#include "platform/windows/nlm_network_monitor.h"

#include <windows.h>
#include <netlistmgr.h>
#include <objbase.h>
#include <ocidl.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>

#include "platform/windows/com_object.h"

namespace tallix::platform {
namespace windows {

bool isOnlineConnectivity(unsigned long connectivity) {
  // A family that is connected but sees no traffic has bits of its own, left out of this mask, so
  // such a link counts as offline.
  constexpr unsigned long kReached = NLM_CONNECTIVITY_IPV4_SUBNET | NLM_CONNECTIVITY_IPV4_LOCALNETWORK |
                                     NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_SUBNET |
                                     NLM_CONNECTIVITY_IPV6_LOCALNETWORK | NLM_CONNECTIVITY_IPV6_INTERNET;
  return (connectivity & kReached) != 0;
}

}  // namespace windows

namespace {

// CLSID_NetworkListManager; mingw-w64 declares it without defining it.
constexpr CLSID kNetworkListManager = {0xdcb00c01, 0x570f, 0x4a9b, {0x8d, 0x69, 0x19, 0x9f, 0xdb, 0xa5, 0x72, 0x3b}};

struct Shared {
  boost::asio::any_io_executor core;
  std::atomic<bool> online{true};
  // Cleared by the destructor; calls already posted then find it false and skip the listener.
  std::atomic<bool> alive{true};
  std::function<void(bool)> listener;  // core thread only
  std::mutex reportMutex;
  bool lastReported = true;  // under reportMutex

  // The flag is updated at once, the listener later. Repeats are dropped against the last reported
  // value: after true, the events false, false, true post two calls, not three.
  static void changed(const std::shared_ptr<Shared>& self, bool now) {
    self->online = now;
    {
      std::lock_guard lock(self->reportMutex);
      if (now == self->lastReported) return;
      self->lastReported = now;
    }
    boost::asio::post(self->core, [self, now] {
      if (self->alive && self->listener) self->listener(now);
    });
  }
};

// Called by the manager on its own threads (the apartment is multithreaded).
class EventSink final : public windows::ComObject<EventSink, INetworkListManagerEvents> {
 public:
  explicit EventSink(std::shared_ptr<Shared> shared)
      : ComObject(__uuidof(INetworkListManagerEvents)), shared_(std::move(shared)) {}

  HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY connectivity) override {
    Shared::changed(shared_, windows::isOnlineConnectivity(static_cast<unsigned long>(connectivity)));
    return S_OK;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class NlmNetworkMonitor final : public NetworkMonitor {
 public:
  explicit NlmNetworkMonitor(boost::asio::any_io_executor core) : shared_(std::make_shared<Shared>()) {
    shared_->core = std::move(core);
    // Manual reset, initially unset: once signalled it stays so, even if the thread has not
    // reached its wait yet.
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    // Waiting here means isOnline() already holds the first reading, if there was one, when the
    // constructor returns. It also keeps the local promise in scope until the thread fulfils it.
    started.wait();
  }

  ~NlmNetworkMonitor() override {
    // Order matters: silence posted calls, wake the thread, join it, and only then close the event
    // it waits on.
    shared_->alive = false;
    if (stop_) SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    if (stop_) CloseHandle(stop_);
  }

  NlmNetworkMonitor(const NlmNetworkMonitor&) = delete;
  NlmNetworkMonitor& operator=(const NlmNetworkMonitor&) = delete;

  bool isOnline() const override { return shared_->online; }
  // Assigned without a lock, so call it on the core executor. The current state is not replayed to
  // a new listener; read isOnline() for it.
  void setListener(std::function<void(bool online)> listener) override { shared_->listener = std::move(listener); }

 private:
  void run(std::promise<void>& ready) {
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    INetworkListManager* manager = nullptr;
    IConnectionPoint* point = nullptr;
    EventSink* sink = nullptr;
    DWORD cookie = 0;
    if (SUCCEEDED(com) &&
        SUCCEEDED(CoCreateInstance(kNetworkListManager, nullptr, CLSCTX_ALL, __uuidof(INetworkListManager),
                                   reinterpret_cast<void**>(&manager)))) {
      NLM_CONNECTIVITY connectivity = NLM_CONNECTIVITY_DISCONNECTED;
      if (SUCCEEDED(manager->GetConnectivity(&connectivity))) {
        bool now = windows::isOnlineConnectivity(static_cast<unsigned long>(connectivity));
        // The first reading becomes the baseline without a post, so the listener hears only of
        // later changes.
        shared_->online = now;
        std::lock_guard lock(shared_->reportMutex);
        shared_->lastReported = now;
      }
      IConnectionPointContainer* container = nullptr;
      if (SUCCEEDED(manager->QueryInterface(__uuidof(IConnectionPointContainer), reinterpret_cast<void**>(&container)))) {
        if (SUCCEEDED(container->FindConnectionPoint(__uuidof(INetworkListManagerEvents), &point))) {
          // The sink starts with our reference and Advise takes another; ours is given back at the
          // end of run().
          sink = new EventSink(shared_);
          if (FAILED(point->Advise(sink, &cookie))) cookie = 0;
        }
        container->Release();
      }
    }
    // Reached on failure too, otherwise the constructor would wait for ever.
    ready.set_value();
    if (stop_) WaitForSingleObject(stop_, INFINITE);
    // Unsubscribe before releasing, and release every interface before CoUninitialize, which may
    // unload the code behind them.
    if (point) {
      if (cookie) point->Unadvise(cookie);
      point->Release();
    }
    if (sink) sink->Release();
    if (manager) manager->Release();
    if (SUCCEEDED(com)) CoUninitialize();
  }

  std::shared_ptr<Shared> shared_;
  HANDLE stop_ = nullptr;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<NetworkMonitor> makeNetworkMonitor(boost::asio::any_io_executor core) {
  return std::make_unique<NlmNetworkMonitor>(std::move(core));
}

}  // namespace tallix::platform
