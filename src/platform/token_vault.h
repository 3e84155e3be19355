#pragma once
// The OS credential store entry that keeps the authentication token across
// restarts (service "com.tallix.pos", account "auth_token").
#include <memory>
#include <optional>
#include <string>

namespace tallix::platform {

// Every failure is thrown as std::runtime_error carrying the store's own text.
class TokenVault {
 public:
  virtual ~TokenVault() = default;
  virtual std::optional<std::string> get() = 0;  // nullopt: no entry
  virtual void set(const std::string& token) = 0;
  virtual void clear() = 0;  // a missing entry is success
};

// The user's credential store: the Secret Service on Linux, the Windows
// credential store on Windows.
std::unique_ptr<TokenVault> makeTokenVault();

}  // namespace tallix::platform
