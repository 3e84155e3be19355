/*
 * Pins down how connection state and queue counts become what the sync indicator shows and what a
 * tap on it does. One table checks state, label, action and counts; the other checks the hint and
 * the JSON that carries the look. Both build their statuses with makeSyncStatus and need no
 * database, server or event loop.
 */
#include "offline/sync_status.h"

#include <gtest/gtest.h>

namespace tallix::offline {
namespace {

// The first four fields are the arguments of makeSyncStatus in order; the rest is what must come
// out.
struct StatusCase {
  bool syncing;
  bool online;
  int pending;
  int failed;
  const char* state;
  const char* label;
  IndicatorAction activation;
};

TEST(SyncStatus, StateLabelAndActivationFollowTheTable) {
  // The rows also fix which state wins when several apply: syncing over offline, offline over
  // errors, errors over pending. With 5 pending and 2 failed while online, the label speaks of the
  // 2 errors.
  const StatusCase cases[] = {
      {false, true, 1, 0, "pending", "1 pendiente", IndicatorAction::SyncNow},
      {false, true, 2, 0, "pending", "2 pendientes", IndicatorAction::SyncNow},
      {false, true, 5, 2, "error", "2 con error", IndicatorAction::OpenSaleScreen},
      {false, true, 0, 1, "error", "1 con error", IndicatorAction::OpenSaleScreen},
      {false, false, 3, 1, "offline", "Sin red · 3 en este PC", IndicatorAction::None},
      {false, false, 0, 0, "offline", "Sin conexión", IndicatorAction::None},
      {false, false, 0, 4, "offline", "Sin conexión", IndicatorAction::None},
      {true, false, 3, 0, "syncing", "Sincronizando…", IndicatorAction::None},
      {true, true, 0, 2, "syncing", "Sincronizando…", IndicatorAction::None},
      {false, true, 0, 0, "synced", "Sincronizado", IndicatorAction::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " / " + c.label);
    auto s = makeSyncStatus(c.syncing, c.online, c.pending, c.failed);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.label, c.label);
    EXPECT_EQ(indicatorActivation(s), c.activation);
    // The counts must survive even where the label hides them: offline with 0 pending and 4 failed
    // shows only "Sin conexión", yet failedCount stays 4.
    EXPECT_EQ(s.pendingCount, c.pending);
    EXPECT_EQ(s.failedCount, c.failed);
  }
}

TEST(SyncStatus, HintsAndIndicatorLook) {
  struct HintCase {
    SyncStatus status;
    const char* hint;
    const char* dot;
    const char* cursor;
  };
  // Offline has two hints, one for operations already waiting and one for an empty queue, with the
  // same dot and cursor.
  const HintCase cases[] = {
      {makeSyncStatus(true, true, 1, 0), "Enviando operaciones guardadas en este equipo al servidor…", "#e87324", "default"},
      {makeSyncStatus(false, false, 2, 0),
       "Sin internet. Las operaciones quedan registradas en este computador y se enviarán a Tallix al volver la "
       "conexión.",
       "#f59e0b", "help"},
      {makeSyncStatus(false, false, 0, 0),
       "Sin conexión a Tallix. Puedes seguir vendiendo; las operaciones se guardan en este equipo.", "#f59e0b", "help"},
      {makeSyncStatus(false, true, 1, 0),
       "Hay operaciones en este PC esperando subir a la plataforma. Toca el indicador para sincronizar ya.", "#e87324",
       "pointer"},
      {makeSyncStatus(false, true, 0, 1), "Algunas operaciones no pudieron subir. Revisa en Venta o reintenta desde aquí.",
       "#f87171", "pointer"},
      {makeSyncStatus(false, true, 0, 0), "Ventas e inventario al día con la plataforma Tallix.", "#22c55e", "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.state);
    EXPECT_EQ(c.status.hint, c.hint);
    auto j = syncStatusJson(c.status);
    EXPECT_EQ(j["dotColor"], c.dot);
    // The pointer belongs to pending and error, the two states that have an action in the table
    // above.
    EXPECT_EQ(j["cursor"], c.cursor);
    // Joined from label and hint, so a change to either text changes the accessible name too.
    EXPECT_EQ(j["accessibleName"], "Sincronización: " + c.status.label + ". " + c.hint);
    EXPECT_EQ(j["disabled"], c.status.isSyncing);
    EXPECT_EQ(j["pulse"], c.status.state == "syncing");
  }
}

}  // namespace
}  // namespace tallix::offline
