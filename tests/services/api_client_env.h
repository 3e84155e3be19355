#pragma once
// What an API client stands on: the loop, the preferences, the log and the
// token store, as the client tests build them.
#include <memory>

#include "services/diagnostic_log.h"
#include "services/preferences.h"
#include "services/token_store.h"
#include "runtime/http_client.h"
#include "support/test_loop.h"

namespace tallix::core {

struct ApiClientEnv {
  tallix::testing::TestLoop loop;
  Worker db{"db"};
  HttpClient http;
  std::unique_ptr<Preferences> prefs = Preferences::open({}, db.executor());
  DiagnosticLog log{{*prefs, false, nullptr, nullptr, nullptr}};
  TokenStore tokens{{*prefs, false, nullptr, db.executor(), loop.executor()}};
};

}  // namespace tallix::core
