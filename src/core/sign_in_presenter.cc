#include "core/sign_in_presenter.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "domain/fields.h"
#include "core/core_services.h"
#include "offline/sale_outbox.h"
#include "offline/stock_action_outbox.h"
#include "offline/sale_outbox_errors.h"
#include "domain/roles.h"
#include "runtime/text.h"

namespace tallix::core {

namespace {

const Json* field(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

const Json& userOf(const Json& answer) {
  static const Json none;
  const Json* user = field(answer, "user");
  return user && user->is_object() ? *user : none;
}

// The answer's branch list; none when `branches` is not a list.
std::optional<std::vector<BranchRef>> branchesOf(const Json& answer) {
  const Json* list = field(answer, "branches");
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<BranchRef> out;
  for (const auto& b : *list) {
    const Json* id = field(b, "id");
    if (!id) continue;
    out.push_back({idText(*id), textField(b, "name")});
  }
  return out;
}

// The field as a boolean, false when absent.
bool flagField(const Json& object, const char* key) {
  const Json* v = field(object, key);
  return v && jsonTruthy(*v);
}

}  // namespace

SignInPresenter::SignInPresenter(SignInDeps deps)
    : Presenter(deps.bridge, deps.executor, "signIn"), deps_(std::move(deps)) {}

SignInFactory SignInPresenter::factory(boost::asio::any_io_executor executor, bridge::Bridge& bridge,
                                       CoreServices& services) {
  return [executor, &bridge, &services](SignInStart start) -> std::unique_ptr<bridge::PresenterBase> {
    return std::make_unique<SignInPresenter>(SignInDeps{executor, bridge, services, std::move(start.signedIn)});
  };
}

void SignInPresenter::setLogin(std::string text) {
  if (state().login != text) edit().login = std::move(text);
}

void SignInPresenter::setPassword(std::string text) {
  if (state().password != text) edit().password = std::move(text);
}

void SignInPresenter::backToForm() {
  auto& st = edit();
  st.pendingAnswer.reset();
  st.pendingBranches.clear();
  st.error.clear();
}

void SignInPresenter::fail(const std::string& message) {
  deps_.services.logEvent("error", "auth", message);
  edit().error = message;
}

void SignInPresenter::announce(DesktopSession session) {
  // The root replaces this screen; nothing here may run after the call.
  auto signedIn = deps_.signedIn;
  if (signedIn) signedIn(std::move(session));
}

Task<void> SignInPresenter::submit() {
  const auto& st = state();
  if (st.busy || st.pendingAnswer || st.login.empty() || st.password.empty()) co_return;
  {
    auto& e = edit();
    e.error.clear();
    e.busy = true;
  }
  std::optional<DesktopSession> session;
  std::exception_ptr failure;
  try {
    auto steps = step(signInSteps(state().login, state().password));
    session = co_await std::move(steps);
  } catch (const bridge::PresenterGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto stored = deps_.services.loadDesktopSession();
    if (stored && offline::isNetworkError(failure) && lowerCase(trimText(state().login)) == stored->loginId) {
      deps_.services.logEvent("warn", "auth", kOfflineReopenMessage);
      session = std::move(stored);
    } else {
      std::string message = offline::errorMessage(failure);
      fail(message.empty() ? kSignInFailedMessage : message);
    }
  }
  edit().busy = false;
  if (session) announce(std::move(*session));
}

Task<std::optional<DesktopSession>> SignInPresenter::signInSteps(std::string login, std::string password) {
  auto& services = deps_.services;
  auto& api = services.api();
  if (services.isOnline()) {
    auto health = step(api.checkServerHealth(build::kVersion));
    co_await std::move(health);
  }
  auto request = step(api.signIn(login, password));
  Json answer = co_await std::move(request);
  const std::string role = textField(userOf(answer), "role");

  std::vector<BranchRef> branches = branchesOf(answer).value_or(std::vector<BranchRef>{});
  if (pos::isAdminRole(role)) {
    if (branches.empty() && services.isOnline()) {
      try {
        auto ask = step(api.saleBranches());
        Json list = Json::array();
        for (auto& b : co_await std::move(ask)) list.push_back(std::move(b));
        branches = branchesOf(Json{{"branches", std::move(list)}}).value_or(std::vector<BranchRef>{});
      } catch (const bridge::PresenterGone&) {
        throw;
      } catch (...) {
        branches.clear();
      }
    }
    if (branches.empty()) throw std::runtime_error(kNoSaleBranchesMessage);
  } else if (!pos::isSellerRole(role)) {
    edit().error = kUnknownRoleMessage;
    co_return std::nullopt;
  } else if (branches.empty()) {
    edit().error = kNoBranchAssignedMessage;
    co_return std::nullopt;
  }

  if (branches.size() == 1) {
    auto done = step(finish(branches.front(), std::move(answer), branches));
    co_return co_await std::move(done);
  }
  auto& st = edit();
  st.pendingAnswer = std::move(answer);
  st.pendingBranches = std::move(branches);
  co_return std::nullopt;
}

Task<void> SignInPresenter::chooseBranch(std::string branchId) {
  const auto& st = state();
  if (st.busy || !st.pendingAnswer) co_return;
  auto chosen = std::find_if(st.pendingBranches.begin(), st.pendingBranches.end(),
                             [&](const BranchRef& b) { return b.id == branchId; });
  if (chosen == st.pendingBranches.end()) co_return;
  BranchRef branch = *chosen;
  {
    auto& e = edit();
    e.error.clear();
    e.busy = true;
  }
  std::optional<DesktopSession> session;
  try {
    auto done = step(finish(branch, *state().pendingAnswer, state().pendingBranches));
    session = co_await std::move(done);
  } catch (const bridge::PresenterGone&) {
    throw;
  } catch (...) {
    // No offline reopening here: the cashier already got past the sign-in.
    std::string message = offline::errorMessage(std::current_exception());
    fail(message.empty() ? kSelectBranchFailedMessage : message);
  }
  edit().busy = false;
  if (session) announce(std::move(*session));
}

Task<DesktopSession> SignInPresenter::finish(BranchRef branch, Json answer, std::vector<BranchRef> branches) {
  auto& services = deps_.services;
  auto select = step(services.api().selectBranch(branch.id));
  co_await std::move(select);

  const Json& user = userOf(answer);
  std::string role = textField(user, "role");
  if (role.empty()) role = "user";
  bool exactStock = flagField(user, "seeExactStock");
  try {
    auto ask = step(services.api().whoAmI());
    Json me = co_await std::move(ask);
    const Json& meUser = userOf(me);
    if (const Json* r = field(meUser, "role"); r && r->is_string()) role = r->get<std::string>();
    exactStock = flagField(meUser, "seeExactStock");
    if (auto list = branchesOf(me); list && !list->empty()) branches = std::move(*list);
  } catch (const bridge::PresenterGone&) {
    throw;
  } catch (...) {
    // The sign-in answer's values stand.
  }

  DesktopSession session;
  session.branchId = branch.id;
  session.branchName = branch.name;
  const Json* organization = field(answer, "organization");
  session.organizationName = organization ? textField(*organization, "name") : std::string();
  session.userFullName = textField(user, "fullName");
  session.userRole = role;
  session.seeExactStock = exactStock;
  std::string loginId = textField(user, "username");
  if (loginId.empty()) loginId = textField(user, "email");
  session.loginId = lowerCase(loginId);
  session.branches = std::move(branches);

  services.saveDesktopSession(session);
  Json record = toJson(session);
  for (const char* dropped : {"seeExactStock", "loginId"}) record.erase(dropped);
  auto save = step(services.offlineDb().saveSessionRecord(std::move(record)));
  co_await std::move(save);

  services.logEvent("info", "auth",
                    std::string(pos::isAdminRole(role) ? "Login administrador" : "Login vendedor") + " OK — " +
                        session.branchName);
  if (services.isOnline()) {
    // Work queued on this PC before the sign-in goes now; the outboxes are the
    // process's, so the passes outlive this screen and report through their log.
    auto ignore = [](std::exception_ptr, offline::SyncPassResult) {};
    boost::asio::co_spawn(deps_.executor, services.saleOutbox().syncPendingSales(), ignore);
    boost::asio::co_spawn(deps_.executor, services.stockActionOutbox().syncPendingActions(), ignore);
  }
  co_return session;
}

Json SignInPresenter::view() const {
  const auto& st = state();
  const bool shell = deps_.services.isDesktopShell();
  Json v;
  v["face"] = st.pendingAnswer ? "branchChoice" : "form";
  v["desktopShell"] = shell;
  v["subtitle"] = shell ? "App de escritorio · vendedores, supervisores y administradores" : "Tallix en escritorio";
  v["hint"] = shell ? "Mismo punto de venta para todos. Los administradores tienen acceso al panel desde la barra superior."
                    : "Abre la app instalada desde el menú Inicio de Windows.";
  v["downloadPageUrl"] = shell ? Json() : Json(deps_.downloadPageUrl);
  v["login"] = st.login;
  v["busy"] = st.busy;
  v["submitLabel"] = st.busy ? "Ingresando…" : "Ingresar";
  v["error"] = st.error.empty() ? Json() : Json(st.error);
  Json branches = Json::array();
  for (const auto& b : st.pendingBranches) branches.push_back(toJson(b));
  v["branches"] = std::move(branches);
  return v;
}

void SignInPresenter::registerIntents(bridge::CommandTable& table, bridge::Bridge& bridge) {
  using bridge::ArgType;
  auto text = [](const Json& args, const char* key) { return args.at(key).get<std::string>(); };
  bridge::Intents<SignInPresenter>(table, bridge, "signIn")
      .add("setLogin", {{"value", ArgType::String}},
           [text](SignInPresenter& p, const Json& a) { p.setLogin(text(a, "value")); })
      .add("setPassword", {{"value", ArgType::String}},
           [text](SignInPresenter& p, const Json& a) { p.setPassword(text(a, "value")); })
      .add("submit", {}, [](SignInPresenter& p, const Json&) { return p.submit(); })
      .add("chooseBranch", {{"branchId", ArgType::String}},
           [text](SignInPresenter& p, const Json& a) { return p.chooseBranch(text(a, "branchId")); })
      .add("backToForm", {}, [](SignInPresenter& p, const Json&) { p.backToForm(); });
}

}  // namespace tallix::core
