#pragma once
// The token vault on the freedesktop Secret Service (GNOME Keyring, KWallet)
// through libsecret. Every call asks the service afresh; nothing is cached.
#include <chrono>

#include "platform/token_vault.h"

namespace tallix::platform {

class SecretServiceVault : public TokenVault {
 public:
  // A keyring that must be created or unlocked raises a prompt; a call that
  // gets no answer within the limit is cancelled and fails.
  static constexpr std::chrono::milliseconds kCallLimit{3000};
  explicit SecretServiceVault(std::chrono::milliseconds callLimit = kCallLimit) : callLimit_(callLimit) {}

  std::optional<std::string> get() override;
  void set(const std::string& token) override;
  void clear() override;

 private:
  std::chrono::milliseconds callLimit_;
};

}  // namespace tallix::platform
