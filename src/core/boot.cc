/*
 * Decides at start whether the root opens a session, opens it offline or shows sign-in. runBoot()
 * goes strictly in order: update, token restore, logout request, stored session, server check. It
 * reaches the outside only through BootDeps and BootHooks, and reads the cancelled flag again
 * after its waits, so a root that went away gets an abandoned outcome. The helpers before it merge
 * session data and take the address apart.
 */
#include "core/boot.h"

#include <exception>
#include <vector>

#include "domain/fields.h"
#include "services/api_error.h"
#include "core/core_services.h"
#include "core/loading_presenter.h"

namespace tallix::core {
namespace {

// A missing or non-array value gives nullopt, so callers fall back; an empty array gives an empty
// list, which counts as an answer. Entries without a string or number id are dropped, and a
// numeric 7 becomes "7".
std::optional<std::vector<BranchRef>> branchList(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return std::nullopt;
  std::vector<BranchRef> out;
  for (const auto& b : *it) {
    if (!b.is_object()) continue;
    auto id = b.find("id");
    if (id == b.end()) continue;
    BranchRef ref;
    if (id->is_string()) ref.id = id->get<std::string>();
    else if (id->is_number()) ref.id = id->dump();
    else continue;
    ref.name = optTextField(b, "name").value_or("");
    out.push_back(std::move(ref));
  }
  return out;
}

std::vector<BranchRef> onlyStoredBranch(const DesktopSession& s) { return {BranchRef{s.branchId, s.branchName}}; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query key as the page's URLSearchParams reads it.
std::string decodeKey(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      out += ' ';
    } else if (raw[i] == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
      // "%5F" gives 5 * 16 + 15 = 95, which is "_", so "desktop%5Flogout" matches too. A malformed
      // escape fails the test above and stays as written.
      out += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

struct SplitAddress {
  std::string head;      // up to, without, "?"
  std::string query;     // without "?"
  std::string fragment;  // with "#"
  bool hasQuery = false;
};

SplitAddress splitAddress(const std::string& address) {
  SplitAddress s;
  // The fragment is cut off first, so a "?" after "#" is never taken for a query:
  // "/#/x?desktop_logout" has none.
  auto hash = address.find('#');
  std::string beforeHash = address.substr(0, hash);
  if (hash != std::string::npos) s.fragment = address.substr(hash);
  auto q = beforeHash.find('?');
  s.head = beforeHash.substr(0, q);
  if (q != std::string::npos) {
    s.hasQuery = true;
    s.query = beforeHash.substr(q + 1);
  }
  return s;
}

// Splits at "&" and keeps empty pieces: "a&&b" gives "a", "", "b". The <= in the loop lets a
// trailing "&" still yield its last, empty piece.
std::vector<std::string> queryPairs(const std::string& query) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    auto piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    out.push_back(piece);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// Only the key counts: "desktop_logout=0" matches, and without "=" the whole piece is the key.
bool isLogoutPair(const std::string& pair) {
  return decodeKey(std::string_view(pair).substr(0, pair.find('='))) == "desktop_logout";
}

}  // namespace

std::string loadingTextFor(const UpdateProgress& progress) {
  if (progress.status == "checking") return kCheckingUpdatesText;
  if (progress.status == "downloading") return "Descargando v" + progress.version.value_or("") + "…";
  return kLoadingText;
}

DesktopSession offlineSession(const DesktopSession& stored, const std::optional<Json>& record) {
  DesktopSession s = stored;
  Json r = record.value_or(Json());
  auto role = optTextField(r, "userRole");
  // The record's role wins unless empty, then the stored one, then "user".
  s.userRole = role && !role->empty() ? *role : (stored.userRole.empty() ? "user" : stored.userRole);
  if (auto branches = branchList(r, "branches")) s.branches = std::move(*branches);
  // A stored session always carries its branch list once loaded; keep the rule whole anyway.
  else if (stored.branches.empty()) s.branches = onlyStoredBranch(stored);
  return s;
}

// Unlike offlineSession(), a missing role becomes "user" here instead of keeping the stored one,
// and missing branches shrink to the single stored branch.
DesktopSession refreshedSession(const DesktopSession& stored, const Json& me) {
  DesktopSession s = stored;
  Json user = me.is_object() && me.contains("user") ? me["user"] : Json();
  s.userFullName = optTextField(user, "fullName").value_or(stored.userFullName);
  s.userRole = optTextField(user, "role").value_or("user");
  s.branches = branchList(me, "branches").value_or(onlyStoredBranch(stored));
  return s;
}

bool hasLogoutKey(const std::string& address) {
  auto s = splitAddress(address);
  if (!s.hasQuery) return false;
  for (const auto& p : queryPairs(s.query))
    if (isLogoutPair(p)) return true;
  return false;
}

// "/app?desktop_logout=1&a=2#x" becomes "/app?a=2#x", and "/app?desktop_logout" becomes "/app".
// Kept pairs are copied undecoded; empty ones are dropped.
std::string withoutLogoutKey(const std::string& address) {
  auto s = splitAddress(address);
  if (!s.hasQuery) return address;
  std::string kept;
  for (const auto& p : queryPairs(s.query)) {
    if (p.empty() || isLogoutPair(p)) continue;
    if (!kept.empty()) kept += '&';
    kept += p;
  }
  return s.head + (kept.empty() ? "" : "?" + kept) + s.fragment;
}

// The functions hold references, so services and updates must outlive a boot that runs on them.
BootDeps bootDepsFrom(CoreServices& services, Updates& updates) {
  BootDeps d;
  d.autoUpdatesEnabled = [&updates] { return updates.autoUpdatesEnabled(); };
  d.isOnline = [&services] { return services.isOnline(); };
  d.bootTimeUpdate = [&updates](UpdateProgressFn progress) { return updates.bootTimeUpdate(std::move(progress)); };
  d.restoreToken = [&services] { return services.tokens().restoreToken(); };
  d.getToken = [&services] { return services.tokens().getToken(); };
  d.clearToken = [&services] { services.tokens().clearToken(); };
  d.loadDesktopSession = [&services] { return services.loadDesktopSession(); };
  d.clearDesktopSession = [&services] { services.clearDesktopSession(); };
  d.loadSessionRecord = [&services] { return services.offlineDb().loadSessionRecord(); };
  d.whoAmI = [&services] { return services.api().whoAmI(); };
  d.logEvent = [&services](const std::string& level, const std::string& category, const std::string& message) {
    services.logEvent(level, category, message);
  };
  return d;
}

// Both parameters are taken by value: the coroutine keeps them across its waits, and the lambdas
// below refer to them.
Task<BootOutcome> runBoot(BootDeps deps, BootHooks hooks) {
  auto gone = [&] { return hooks.cancelled && hooks.cancelled(); };
  auto setText = [&](const std::string& t) {
    if (!gone() && hooks.setLoadingText) hooks.setLoadingText(t);
  };
  const BootOutcome abandoned{std::nullopt, false, true};

  // 1. Automatic update; an update found ends the process inside the call.
  if (deps.autoUpdatesEnabled() && deps.isOnline()) {
    setText(kCheckingUpdatesText);
    UpdateResult result;
    try {
      UpdateProgressFn onProgress = [setText](const UpdateProgress& p) { setText(loadingTextFor(p)); };
      auto update = deps.bootTimeUpdate(std::move(onProgress));
      result = co_await std::move(update);
    } catch (const std::exception& e) {
      // A failed update is turned into a result, so it is only logged and the boot goes on.
      result = UpdateResult{"error", {}, std::string(e.what())};
    }
    if (gone()) co_return abandoned;
    if (result.status == "error")
      deps.logEvent("warn", "updater", "Auto-update al inicio: " + result.message.value_or(kUpdateErrorMessage));
  }

  // 2. Token.
  auto restore = deps.restoreToken();
  // Must finish before getToken() is asked below. An exception here is not caught and ends the
  // boot.
  co_await std::move(restore);
  if (gone()) co_return abandoned;

  // 3. A logout handed over in the address.
  bool logout = false;
  if (hooks.logoutRequested) {
    auto ask = hooks.logoutRequested();
    logout = co_await std::move(ask);
  }
  if (gone()) co_return abandoned;
  // Comes before the stored session is read, so a logout wins even offline. Session and token go
  // together, and the empty outcome leads to sign-in.
  if (logout) {
    deps.clearDesktopSession();
    deps.clearToken();
    co_return BootOutcome{};
  }

  // 4-6. Stored session and token.
  auto stored = deps.loadDesktopSession();
  auto token = deps.getToken();
  if (!stored) co_return BootOutcome{};

  // Captures by reference and is itself a coroutine, so the lambda has to stay a named local until
  // the task it returned has been awaited.
  auto openOffline = [&]() -> Task<BootOutcome> {
    std::optional<Json> record;
    try {
      auto load = deps.loadSessionRecord();
      record = co_await std::move(load);
    } catch (const std::exception&) {
      // An unreadable local database must not hold the boot; the stored session is enough.
    }
    co_return BootOutcome{offlineSession(*stored, record), true, false};
  };
  // Without a token there is nothing to check with, so the stored session opens as offline even
  // when the network is up.
  if (!deps.isOnline() || !token || token->empty()) {
    auto open = openOffline();
    auto outcome = co_await std::move(open);
    if (gone()) co_return abandoned;
    co_return outcome;
  }

  // 7-10. The server check; a late answer is not used (its 401 still reaches the handler).
  std::optional<Json> me;
  bool unauthorized = false;
  try {
    auto request = deps.whoAmI();
    auto race = raceTimeout(std::move(request), kBootCheckLimit);
    me = co_await std::move(race);
  } catch (const ApiError& e) {
    // Only a 401 ends the session. Any other status, such as 500 or the 0 of no answer, leaves me
    // empty and opens offline below.
    unauthorized = e.status == 401;
  } catch (const std::exception&) {
  }
  if (gone()) co_return abandoned;
  if (unauthorized) {
    deps.clearDesktopSession();
    deps.clearToken();
    co_return BootOutcome{};
  }
  // An answer that is not a JSON object is treated like a failed check.
  if (me && me->is_object()) co_return BootOutcome{refreshedSession(*stored, *me), false, false};
  auto open = openOffline();
  auto outcome = co_await std::move(open);
  if (gone()) co_return abandoned;
  co_return outcome;
}

}  // namespace tallix::core
