#pragma once
// What the Interface and the services of the core receive from the host: the
// core executor, the bridge, the shell facilities (nullptr where a mode has
// none) and the run-scoped store that outlives reloads of the interface.
#include <functional>

#include <boost/asio/any_io_executor.hpp>

#include "bridge/bridge.h"
#include "core/run_scoped_store.h"
#include "platform/clipboard.h"
#include "platform/window_control.h"
#include "runtime/async.h"

namespace tallix::core {

class CoreServices;
class Updates;

struct CoreContext {
  boost::asio::any_io_executor executor;
  bridge::Bridge& bridge;
  bool isDesktopShell = false;
  RunScopedStore& runStore;
  platform::WindowControl* window = nullptr;
  platform::Clipboard* clipboard = nullptr;
  // Serial workers of the process (the host owns them).
  Worker* nativeWorker = nullptr;
  Worker* databaseWorker = nullptr;
  // Tears the current Interface down, builds a new one and reloads the
  // document; safe to call from inside the Interface (it runs later).
  std::function<void()> reloadInterface;
  // The process's services and update operations; nullptr only in host tests,
  // where the Interface shows the loading screen alone.
  CoreServices* services = nullptr;
  Updates* updates = nullptr;
};

}  // namespace tallix::core
