#include "services/token_store.h"

#include <exception>
#include <memory>

#include <boost/asio/post.hpp>

#include "services/preferences.h"
#include "platform/token_vault.h"

namespace tallix::core {
namespace {

std::optional<std::string> nonEmpty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace

TokenStore::TokenStore(Deps deps) : deps_(std::move(deps)) {}

Task<void> TokenStore::restoreToken() {
  auto key = nonEmpty(deps_.prefs.get(keys::kAuthToken));
  if (!deps_.desktopShell) {
    token_ = key;
    restored_ = true;
    co_return;
  }

  std::optional<std::string> fromVault;
  if (deps_.vault) {
    try {
      auto task = offload(deps_.vaultWorker, [v = deps_.vault] { return v->get(); });
      fromVault = nonEmpty(co_await std::move(task));
    } catch (const std::exception&) {
      // A vault that cannot be read holds no token for us.
    }
  }

  if (fromVault) {
    token_ = fromVault;
    if (key) deps_.prefs.remove(keys::kAuthToken);
  } else if (key) {
    // Left by an earlier installation: move it into the vault; the key goes
    // only once the vault holds it, so a failed write is retried next start.
    token_ = key;
    if (deps_.vault) {
      try {
        auto task = offload(deps_.vaultWorker, [v = deps_.vault, t = *key] {
          v->set(t);
          return true;
        });
        co_await std::move(task);
        deps_.prefs.remove(keys::kAuthToken);
      } catch (const std::exception&) {
      }
    }
  } else {
    token_.reset();
  }
  restored_ = true;
}

std::optional<std::string> TokenStore::getToken() const {
  if (restored_) return token_;
  return nonEmpty(deps_.prefs.get(keys::kAuthToken));
}

Task<void> TokenStore::saveToken(std::string token) {
  token_ = token;
  restored_ = true;
  if (!deps_.desktopShell) {
    deps_.prefs.set(keys::kAuthToken, token);
    co_return;
  }
  if (!deps_.vault) co_return;
  try {
    auto task = offload(deps_.vaultWorker, [v = deps_.vault, t = std::move(token)] {
      v->set(t);
      return true;
    });
    co_await std::move(task);
  } catch (const std::exception&) {
    // The token then lasts until the application closes.
  }
}

void TokenStore::clearToken() {
  token_.reset();
  restored_ = true;
  if (deps_.desktopShell && deps_.vault) {
    // Posted straight to the serial vault worker so that a later save is
    // carried out after this removal, never before it.
    auto scope = std::make_shared<ExternalWork::Scope>();
    boost::asio::post(deps_.vaultWorker, [v = deps_.vault, scope] {
      try {
        v->clear();
      } catch (const std::exception&) {
      }
    });
  }
  deps_.prefs.remove(keys::kAuthToken);
}

}  // namespace tallix::core
