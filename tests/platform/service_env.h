#pragma once
// Tests against real services (CUPS, the Secret Service) run when the service
// script exported its variable. Without it they skip locally and fail in CI,
// where a missing service is a broken pipeline, not a reason to pass.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#define TALLIX_REQUIRE_SERVICE(var)                                                              \
  do {                                                                                           \
    if (!std::getenv(var)) {                                                                     \
      const char* ci = std::getenv("CI");                                                        \
      if (ci && std::string(ci) == "true") FAIL() << var << " is not set: the service did not start"; \
      GTEST_SKIP() << var << " is not set (scripts/test-services/ starts the service)";         \
    }                                                                                            \
  } while (0)
