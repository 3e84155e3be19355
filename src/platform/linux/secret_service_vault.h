#pragma once
// The token vault on the freedesktop Secret Service (GNOME Keyring, KWallet)
// through libsecret. Every call asks the service afresh; nothing is cached.
#include "platform/token_vault.h"

namespace tallix::platform {

class SecretServiceVault : public TokenVault {
 public:
  std::optional<std::string> get() override;
  void set(const std::string& token) override;
  void clear() override;
};

}  // namespace tallix::platform
