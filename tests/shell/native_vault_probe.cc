// Reads the token vault in a process of its own, as a restarted application
// would: prints the token, "(none)" when there is none, or exits 2 with the
// store's error text.
#include <iostream>

#include "platform/linux/secret_service_vault.h"

int main() {
  try {
    tallix::platform::SecretServiceVault vault;
    auto token = vault.get();
    std::cout << (token ? *token : std::string("(none)"));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what();
    return 2;
  }
}
