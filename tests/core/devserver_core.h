#pragma once
// The core services over a real devserver on the virtual clock, pointed at it,
// with the bridge a screen publishes on: what the screen tests against the
// devserver build on.
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/command_table.h"
#include "core/core_services.h"
#include "services/desktop_session.h"
#include "devserver/devserver_process.h"
#include "runtime/http_client.h"
#include "support/test_loop.h"

namespace tallix::core {

struct DevServerCore {
  explicit DevServerCore(std::vector<std::string> serverArgs = {}) : server(std::move(serverArgs)) {
    services.prefs().set(keys::kApiUrl, server.baseUrl());
  }

  tallix::testing::DevServerProcess server;
  tallix::testing::TestLoop loop;
  Worker db{"db"};
  HttpClient http;
  bool online = true;
  CoreServices services{CoreServicesDeps{loop.executor(), db, db.executor(), {}, false, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, http, [this] { return online; }, nullptr}};
  bridge::CommandTable table;
  bridge::Bridge bridge{loop.executor(), table};
};

// The devserver's "cajero" as sign-in leaves him at Sucursal Centro, his only branch.
inline DesktopSession cajeroAtCentro() {
  DesktopSession s;
  s.branchId = "br-centro";
  s.branchName = "Sucursal Centro";
  s.userFullName = "Felipe González";
  s.loginId = "cajero";
  s.branches = {{"br-centro", "Sucursal Centro"}};
  return s;
}

}  // namespace tallix::core
