#pragma once
// The native commands on a command table over one real service (the printers
// or the vault) and inert stand-ins for the rest, for the tests against the
// services of scripts/test-services/.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "service_env.h"
#include "shell/native_commands.h"
#include "support/cups_queue.h"
#include "support/test_loop.h"

namespace tallix::shell {

template <class Printers, class Vault>
class NativeServiceTest : public ::testing::Test {
 protected:
  tallix::testing::TestLoop loop;
  Worker worker{"native"};
  Printers printers;
  Vault vault;
  tallix::testing::NoOpener opener;
  HttpClient http;
  bridge::CommandTable table;
  std::shared_ptr<NativeCommands> commands = registerNativeCommands(
      table, NativeCommandDeps{worker.executor(), printers, vault, [] { return std::filesystem::path("/nonexistent"); },
                               opener, http, nullptr});
};

}  // namespace tallix::shell
