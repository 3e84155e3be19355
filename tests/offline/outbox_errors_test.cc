/*
 * Checks how an error is sorted before it is acted on: each table row passes one exception_ptr to
 * the network, retryable and permanent predicates, of which the retryable one also takes the
 * online flag. The answers are not exclusive, so a row states all three. A second test covers the
 * text drawn from an error, including errors that carry none.
 */
#include "offline/sale_outbox_errors.h"

#include <gtest/gtest.h>

#include "services/api_error.h"
#include "runtime/http_client.h"

namespace tallix::offline {
namespace {

std::exception_ptr api(int status, const std::string& message) {
  return std::make_exception_ptr(core::ApiError(message, status));
}

TEST(OutboxErrors, ClassificationTable) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool online;
    bool network;
    bool retryable;
    bool permanent;
  };
  // Message text counts as well as status: a 400 saying "Failed to fetch" is a network error and
  // so retryable, yet its 4xx still makes it permanent, and the order in which a caller asks
  // decides. A 429 is the reverse, neither retryable nor permanent.
  const Case cases[] = {
      {"no answer", api(0, "Tiempo de espera agotado. Revisa tu conexión."), true, true, true, false},
      {"503", api(503, "Servicio no disponible"), true, false, true, false},
      {"500", api(500, "Error 500"), true, false, true, false},
      {"429", api(429, "Demasiadas solicitudes"), true, false, false, false},
      {"422", api(422, "Stock insuficiente"), true, false, false, true},
      {"401", api(401, "Sesión expirada"), true, false, false, true},
      {"400", api(400, "Datos inválidos"), true, false, false, true},
      {"499", api(499, "x"), true, false, false, true},
      {"4xx saying network", api(422, "NetworkError when attempting"), true, true, true, true},
      {"failed to fetch", api(400, "Failed to fetch"), true, true, true, true},
      {"load failed", std::make_exception_ptr(std::runtime_error("Load failed")), true, true, true, false},
      {"error de conexión", std::make_exception_ptr(std::runtime_error("Error de conexión")), true, true, true, false},
      {"capital accent", std::make_exception_ptr(std::runtime_error("ERROR DE CONEXIÓN")), true, true, true, false},
      {"no se pudo conectar", api(0, "No se pudo conectar con Tallix (x)."), true, true, true, false},
      {"transport", std::make_exception_ptr(HttpError(HttpError::Kind::Transport, "Couldn't connect")), true, true,
       true, false},
      {"plain error", std::make_exception_ptr(std::runtime_error("boom")), true, false, false, false},
      {"plain error offline", std::make_exception_ptr(std::runtime_error("boom")), false, false, true, false},
      {"422 offline", api(422, "Stock insuficiente"), false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isNetworkError(c.error), c.network);
    // Being offline is enough by itself: "boom" is not retryable with online true, but is with
    // online false.
    EXPECT_EQ(isRetryableFailure(c.error, c.online), c.retryable);
    EXPECT_EQ(isPermanentRejection(c.error), c.permanent);
  }
}

TEST(OutboxErrors, FailureTextFallsBackWhenEmpty) {
  EXPECT_EQ(failureText(api(422, "Stock insuficiente")), "Stock insuficiente");
  EXPECT_EQ(failureText(std::make_exception_ptr(std::runtime_error(""))), "Error desconocido");
  // A thrown int has no what(), so the fallback must also serve exceptions outside std::exception.
  EXPECT_EQ(failureText(std::make_exception_ptr(42)), "Error desconocido");
}

}  // namespace
}  // namespace tallix::offline
