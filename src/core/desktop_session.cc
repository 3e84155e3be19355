#include "core/desktop_session.h"

#include "core/preferences.h"

namespace tallix::core {
namespace {

// Absent or null gives the fallback; any other non-text value makes the record unreadable.
bool readText(const Json& j, const char* key, std::string& out, const std::string& fallback = {}) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out = fallback;
    return true;
  }
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

Json toJson(const BranchRef& b) { return Json{{"id", b.id}, {"name", b.name}}; }

Json toJson(const DesktopSession& s) {
  Json branches = Json::array();
  for (const auto& b : s.branches) branches.push_back(toJson(b));
  return Json{{"branchId", s.branchId},
              {"branchName", s.branchName},
              {"organizationName", s.organizationName},
              {"userFullName", s.userFullName},
              {"userRole", s.userRole},
              {"seeExactStock", s.seeExactStock},
              {"loginId", s.loginId},
              {"branches", std::move(branches)}};
}

std::optional<DesktopSession> desktopSessionFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  DesktopSession s;
  if (!readText(j, "branchId", s.branchId) || !readText(j, "branchName", s.branchName) ||
      !readText(j, "organizationName", s.organizationName) || !readText(j, "userFullName", s.userFullName) ||
      !readText(j, "userRole", s.userRole, "user") || !readText(j, "loginId", s.loginId))
    return std::nullopt;
  if (auto it = j.find("seeExactStock"); it != j.end()) s.seeExactStock = jsonTruthy(*it);

  auto it = j.find("branches");
  if (it == j.end() || it->is_null()) {
    s.branches.push_back({s.branchId, s.branchName});
  } else if (it->is_array()) {
    for (const auto& b : *it) {
      BranchRef ref;
      if (!b.is_object() || !readText(b, "id", ref.id) || !readText(b, "name", ref.name)) return std::nullopt;
      s.branches.push_back(std::move(ref));
    }
  } else {
    return std::nullopt;
  }
  return s;
}

std::optional<DesktopSession> loadDesktopSession(Preferences& prefs) {
  auto raw = prefs.get(keys::kDesktopSession);
  if (!raw) return std::nullopt;
  auto j = Json::parse(*raw, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  if (j.contains("token")) {
    // Earlier versions kept the token in the record; it must not stay in the clear.
    j.erase("token");
    prefs.set(keys::kDesktopSession, j.dump());
  }
  return desktopSessionFromJson(j);
}

void saveDesktopSession(Preferences& prefs, const DesktopSession& session) {
  prefs.set(keys::kDesktopSession, toJson(session).dump());
}

void clearDesktopSession(Preferences& prefs) { prefs.remove(keys::kDesktopSession); }

Json sessionRecordFields(const DesktopSession& s) {
  Json branches = Json::array();
  for (const auto& b : s.branches) branches.push_back(toJson(b));
  return Json{{"branchId", s.branchId},         {"branchName", s.branchName}, {"organizationName", s.organizationName},
              {"userFullName", s.userFullName}, {"userRole", s.userRole},     {"branches", std::move(branches)}};
}

}  // namespace tallix::core
