#pragma once
// What the Interface and the services of the core receive from the host: the
// core executor, the bridge, the shell facilities (nullptr where a mode has
// none) and the run-scoped store that outlives reloads of the interface.
#include <boost/asio/any_io_executor.hpp>

#include "bridge/bridge.h"
#include "core/run_scoped_store.h"
#include "platform/clipboard.h"
#include "platform/window_control.h"

namespace tallix::core {

struct CoreContext {
  boost::asio::any_io_executor executor;
  bridge::Bridge& bridge;
  bool isDesktopShell = false;
  RunScopedStore& runStore;
  platform::WindowControl* window = nullptr;
  platform::Clipboard* clipboard = nullptr;
};

}  // namespace tallix::core
