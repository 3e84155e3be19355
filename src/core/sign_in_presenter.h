#pragma once
// The sign-in screen, published under topic "signIn":
//   {"face": "form" | "branchChoice",
//    "desktopShell": bool, "subtitle": "...", "hint": "...",
//    "downloadPageUrl": "..." | null       (the notice outside the desktop shell)
//    "login": "...", "busy": bool, "submitLabel": "Ingresar" | "Ingresando…",
//    "error": "..." | null,
//    "branches": [{"id", "name"}]          (branch choice only)}
// It checks the server, signs in, works out the branches the role may sell
// for, lets the cashier choose one, selects it on the server and hands the
// new session to the root. Without a connection it reopens the last session
// of this PC for the same login. The password never leaves the core again.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "bridge/presenter.h"
#include "core/core_context.h"
#include "services/desktop_session.h"
#include "runtime/async.h"
#include "runtime/build_settings.h"
#include "runtime/json.h"

namespace tallix::core {

class CoreServices;

inline constexpr const char* kNoSaleBranchesMessage = "No hay sucursales de venta. Crea una sucursal desde el panel web.";
inline constexpr const char* kUnknownRoleMessage = "Cuenta sin permisos reconocidos. Contacta a soporte.";
inline constexpr const char* kNoBranchAssignedMessage = "No tienes ninguna sucursal asignada. Contacta a tu empleador.";
inline constexpr const char* kSignInFailedMessage = "Error al iniciar sesión";
inline constexpr const char* kSelectBranchFailedMessage = "Error al seleccionar sucursal";
inline constexpr const char* kOfflineReopenMessage = "Login sin red: se reabre la última sesión de este PC";

struct SignInState {
  std::string login;
  std::string password;
  std::string error;
  bool busy = false;
  // While a branch must be chosen: the sign-in answer and its branches.
  std::optional<Json> pendingAnswer;
  std::vector<BranchRef> pendingBranches;
};

struct SignInDeps {
  boost::asio::any_io_executor executor;
  bridge::Bridge& bridge;
  // Server calls, the stored session, the local session record, the log,
  // the system's online report and the two outboxes.
  CoreServices& services;
  // The signed-in notification; the presenter does nothing after it.
  std::function<void(DesktopSession)> signedIn;
  std::string downloadPageUrl = build::kDownloadPageUrl;
};

class SignInPresenter : public bridge::Presenter<SignInState> {
 public:
  explicit SignInPresenter(SignInDeps deps);
  // How the Interface builds the screen over the process's services.
  static SignInFactory factory(boost::asio::any_io_executor executor, bridge::Bridge& bridge, CoreServices& services);

  void setLogin(std::string text);
  void setPassword(std::string text);
  // "Ingresar" (Enter in the form): ignored unless both fields have text and
  // nothing runs.
  Task<void> submit();
  // A button of the branch choice.
  Task<void> chooseBranch(std::string branchId);
  // "Volver al inicio de sesión": the typed login and password stay.
  void backToForm();

  Json view() const override;

  // "signIn.setLogin" {value}, "signIn.setPassword" {value}, "signIn.submit",
  // "signIn.chooseBranch" {branchId}, "signIn.backToForm".
  static void registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge);

 private:
  // The steps of the form up to a session (none: the choice or a message shows).
  Task<std::optional<DesktopSession>> signInSteps(std::string login, std::string password);
  // Selects the branch, reads who-am-I, builds and stores the session.
  Task<DesktopSession> finish(BranchRef branch, Json answer, std::vector<BranchRef> branches);
  void announce(DesktopSession session);
  void fail(const std::string& message);

  SignInDeps deps_;
};

}  // namespace tallix::core
