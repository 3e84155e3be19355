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

constexpr const char* kTimedOut = "El almacén de credenciales no respondió a tiempo";

[[noreturn]] void raise(GError* error) {
  std::string text = error && error->message ? error->message : "Error del almacén de credenciales";
  if (error) g_error_free(error);
  throw std::runtime_error(text);
}

// One asynchronous libsecret call, run on a main context of this thread's
// own and waited for, as libsecret's blocking calls do, but cancelled when
// the limit runs out. The state is shared with the completion callback, so a
// call whose cancellation is never answered is left behind, not freed under it.
class LimitedCall {
 public:
  explicit LimitedCall(std::chrono::milliseconds limit) : st_(new State) {
    st_->context = g_main_context_new();
    st_->cancel = g_cancellable_new();
    g_main_context_push_thread_default(st_->context);
    timer_ = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(timer_, &LimitedCall::onLimit, st_, nullptr);
    g_source_attach(timer_, st_->context);
  }
  ~LimitedCall() {
    g_source_destroy(timer_);
    g_source_unref(timer_);
    g_main_context_pop_thread_default(st_->context);
    release(st_);
  }
  LimitedCall(const LimitedCall&) = delete;
  LimitedCall& operator=(const LimitedCall&) = delete;

  GCancellable* cancellable() { return st_->cancel; }
  GAsyncReadyCallback callback() { return &LimitedCall::onDone; }
  gpointer callbackData() {
    ++st_->refs;
    return st_;
  }

  // The call's result, or throws when it ran out of time.
  GAsyncResult* wait() {
    gint64 giveUp = 0;
    while (!st_->result) {
      if (st_->timedOut && giveUp == 0) giveUp = g_get_monotonic_time() + G_USEC_PER_SEC;
      if (giveUp != 0 && g_get_monotonic_time() > giveUp) break;
      g_main_context_iteration(st_->context, giveUp == 0);
      if (giveUp != 0 && !st_->result) g_usleep(10000);
    }
    if (st_->timedOut || !st_->result) throw std::runtime_error(kTimedOut);
    return st_->result;
  }

 private:
  struct State {
    int refs = 1;
    GMainContext* context = nullptr;
    GCancellable* cancel = nullptr;
    GAsyncResult* result = nullptr;
    bool timedOut = false;
  };
  static void release(State* st) {
    if (--st->refs > 0) return;
    if (st->result) g_object_unref(st->result);
    g_object_unref(st->cancel);
    g_main_context_unref(st->context);
    delete st;
  }
  static gboolean onLimit(gpointer data) {
    auto* st = static_cast<State*>(data);
    st->timedOut = true;
    g_cancellable_cancel(st->cancel);
    return G_SOURCE_REMOVE;
  }
  static void onDone(GObject*, GAsyncResult* result, gpointer data) {
    auto* st = static_cast<State*>(data);
    st->result = G_ASYNC_RESULT(g_object_ref(result));
    release(st);
  }

  State* st_;
  GSource* timer_ = nullptr;
};

}  // namespace

std::optional<std::string> SecretServiceVault::get() {
  LimitedCall call(callLimit_);
  secret_password_lookup(tokenSchema(), call.cancellable(), call.callback(), call.callbackData(), "service", kService,
                         "account", kAccount, nullptr);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_finish(call.wait(), &error);
  if (error) raise(error);
  if (!secret) return std::nullopt;
  std::string token(secret);
  secret_password_free(secret);
  return token;
}

void SecretServiceVault::set(const std::string& token) {
  LimitedCall call(callLimit_);
  secret_password_store(tokenSchema(), SECRET_COLLECTION_DEFAULT, "Tallix POS", token.c_str(), call.cancellable(),
                        call.callback(), call.callbackData(), "service", kService, "account", kAccount, nullptr);
  GError* error = nullptr;
  gboolean ok = secret_password_store_finish(call.wait(), &error);
  if (error || !ok) raise(error);
}

void SecretServiceVault::clear() {
  LimitedCall call(callLimit_);
  secret_password_clear(tokenSchema(), call.cancellable(), call.callback(), call.callbackData(), "service", kService,
                        "account", kAccount, nullptr);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to remove.
  secret_password_clear_finish(call.wait(), &error);
  if (error) raise(error);
}

std::unique_ptr<TokenVault> makeTokenVault() { return std::make_unique<SecretServiceVault>(); }

}  // namespace tallix::platform
