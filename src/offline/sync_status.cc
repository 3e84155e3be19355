/*
 * Turns four facts about syncing into one indicator state, decides what a tap on it does and
 * serialises it for the view. makeSyncStatus picks the state and its Spanish texts; the other two
 * functions work from that status alone. Nothing here keeps state, so equal inputs give equal
 * results.
 */
#include "offline/sync_status.h"

namespace tallix::offline {

// The first match wins: syncing, offline, failed, pending, synced. Online with 2 pending and 1
// failed gives "error" and "1 con error"; the same counts offline give "offline" and "Sin red · 2
// en este PC".
SyncStatus makeSyncStatus(bool isSyncing, bool isOnline, int pendingCount, int failedCount) {
  SyncStatus s;
  s.isSyncing = isSyncing;
  s.isOnline = isOnline;
  s.pendingCount = pendingCount;
  s.failedCount = failedCount;
  const std::string p = std::to_string(pendingCount);
  if (isSyncing) {
    s.state = "syncing";
    s.label = "Sincronizando…";
    s.hint = "Enviando operaciones guardadas en este equipo al servidor…";
  } else if (!isOnline) {
    // Failed work is left out here on purpose: offline, only what waits to go counts.
    s.state = "offline";
    if (pendingCount > 0) {
      s.label = "Sin red · " + p + " en este PC";
      s.hint =
          "Sin internet. Las operaciones quedan registradas en este computador y se enviarán a Tallix al volver "
          "la conexión.";
    } else {
      s.label = "Sin conexión";
      s.hint = "Sin conexión a Tallix. Puedes seguir vendiendo; las operaciones se guardan en este equipo.";
    }
  } else if (failedCount > 0) {
    s.state = "error";
    s.label = std::to_string(failedCount) + " con error";
    s.hint = "Algunas operaciones no pudieron subir. Revisa en Venta o reintenta desde aquí.";
  } else if (pendingCount > 0) {
    s.state = "pending";
    // Singular for exactly one: "1 pendiente", but "3 pendientes".
    s.label = p + (pendingCount == 1 ? " pendiente" : " pendientes");
    s.hint = "Hay operaciones en este PC esperando subir a la plataforma. Toca el indicador para sincronizar ya.";
  } else {
    s.state = "synced";
    s.label = "Sincronizado";
    s.hint = "Ventas e inventario al día con la plataforma Tallix.";
  }
  return s;
}

IndicatorAction indicatorActivation(const SyncStatus& status) {
  if (status.isSyncing) return IndicatorAction::None;
  if (status.state == "error") return IndicatorAction::OpenSaleScreen;
  // makeSyncStatus sets "offline" only when isOnline is false, so for its statuses just "pending"
  // gets here with a sync.
  if ((status.state == "pending" || status.state == "offline") && status.isOnline) return IndicatorAction::SyncNow;
  return IndicatorAction::None;
}

Json syncStatusJson(const SyncStatus& s) {
  // "pending" and "syncing" share a colour; the pulse below tells them apart. A state not listed
  // leaves the dot colour empty.
  static const char* kDots[][2] = {{"synced", "#22c55e"}, {"offline", "#f59e0b"}, {"pending", "#e87324"},
                                   {"syncing", "#e87324"}, {"error", "#f87171"}};
  std::string dot;
  for (auto& d : kDots)
    if (s.state == d[0]) dot = d[1];
  std::string cursor = (s.state == "pending" || s.state == "error") ? "pointer" : s.state == "offline" ? "help" : "default";
  return Json{{"state", s.state},
              {"label", s.label},
              {"hint", s.hint},
              {"isOnline", s.isOnline},
              {"pendingCount", s.pendingCount},
              {"failedCount", s.failedCount},
              {"isSyncing", s.isSyncing},
              {"disabled", s.isSyncing},
              {"dotColor", dot},
              {"pulse", s.state == "syncing"},
              {"cursor", cursor},
              {"accessibleName", "Sincronización: " + s.label + ". " + s.hint}};
}

}  // namespace tallix::offline
