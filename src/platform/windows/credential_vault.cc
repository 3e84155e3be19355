// The token vault in the Windows credential store of the signed-in user: one
// generic credential, target "auth_token.com.tallix.pos" (account, then
// service), user name "auth_token", the token's UTF-8 bytes as its secret,
// kept on this machine (not roamed).
#include "platform/token_vault.h"

#include <windows.h>
#include <wincred.h>

#include <stdexcept>

#include "platform/windows/win_text.h"

namespace tallix::platform {
namespace {

constexpr const wchar_t* kTarget = L"auth_token.com.tallix.pos";
constexpr const wchar_t* kAccount = L"auth_token";
// Windows 7 and later take 5 × 512 bytes; mingw-w64's wincred.h still says 512.
constexpr std::size_t kMaxSecretBytes = 5 * 512;

[[noreturn]] void fail() { throw std::runtime_error(windows::errorText(GetLastError())); }

class CredentialVault final : public TokenVault {
 public:
  std::optional<std::string> get() override {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &credential)) {
      if (GetLastError() == ERROR_NOT_FOUND) return std::nullopt;
      fail();
    }
    std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    CredFree(credential);
    return secret;
  }

  void set(const std::string& token) override {
    if (token.size() > kMaxSecretBytes)
      throw std::runtime_error("El token mide " + std::to_string(token.size()) +
                               " bytes y el almacén de credenciales de Windows admite " +
                               std::to_string(kMaxSecretBytes));
    std::wstring target(kTarget);
    std::wstring account(kAccount);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = account.data();
    credential.CredentialBlobSize = static_cast<DWORD>(token.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(token.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteW(&credential, 0)) fail();
  }

  void clear() override {
    if (!CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND) fail();
  }
};

}  // namespace

std::unique_ptr<TokenVault> makeTokenVault() { return std::make_unique<CredentialVault>(); }

}  // namespace tallix::platform
