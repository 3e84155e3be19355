#pragma once
// The authentication token: held in memory with a restored flag; its
// persistent home is the OS vault inside the desktop shell and the
// "tallix_auth_token" preference outside it. The token is a secret: nothing
// here logs or reports it.
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/async.h"

namespace tallix::platform {
class TokenVault;
}

namespace tallix::core {

class Preferences;

class TokenStore {
 public:
  struct Deps {
    Preferences& prefs;
    bool desktopShell = false;
    // The vault (nullptr outside the shell) and the serial worker its calls run on.
    platform::TokenVault* vault = nullptr;
    boost::asio::any_io_executor vaultWorker;
    // The core executor, for the vault removal nobody waits for.
    boost::asio::any_io_executor coreExecutor;
  };
  explicit TokenStore(Deps deps);

  // Once per start of the interface, before its first server request.
  Task<void> restoreToken();
  std::optional<std::string> getToken() const;
  // Completes once the vault write ended (its failure is ignored).
  Task<void> saveToken(std::string token);
  // Clears memory and the key at once; the vault removal finishes later.
  void clearToken();
  bool restored() const { return restored_; }

 private:
  Deps deps_;
  std::optional<std::string> token_;
  bool restored_ = false;
};

}  // namespace tallix::core
