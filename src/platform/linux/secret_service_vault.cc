#include "platform/linux/secret_service_vault.h"

#include <stdexcept>

#include <libsecret/secret.h>

namespace tallix::platform {

namespace {

const SecretSchema* tokenSchema() {
  // Items are matched by their attributes alone, so an entry made by another
  // tool with the same service and account is the same entry.
  static const SecretSchema schema = {
      "com.tallix.pos.Token",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

constexpr const char* kService = "com.tallix.pos";
constexpr const char* kAccount = "auth_token";

[[noreturn]] void raise(GError* error) {
  std::string text = error && error->message ? error->message : "Error del almacén de credenciales";
  if (error) g_error_free(error);
  throw std::runtime_error(text);
}

}  // namespace

std::optional<std::string> SecretServiceVault::get() {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(tokenSchema(), nullptr, &error, "service", kService, "account", kAccount,
                                              nullptr);
  if (error) raise(error);
  if (!secret) return std::nullopt;
  std::string token(secret);
  secret_password_free(secret);
  return token;
}

void SecretServiceVault::set(const std::string& token) {
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, "Tallix POS", token.c_str(), nullptr,
                                           &error, "service", kService, "account", kAccount, nullptr);
  if (error || !ok) raise(error);
}

void SecretServiceVault::clear() {
  GError* error = nullptr;
  // FALSE without an error means there was nothing to remove.
  secret_password_clear_sync(tokenSchema(), nullptr, &error, "service", kService, "account", kAccount, nullptr);
  if (error) raise(error);
}

}  // namespace tallix::platform
