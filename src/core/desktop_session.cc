/*
 * Turns the signed-in session into JSON and back, and keeps it as one text record in the
 * preferences. Saving replaces the whole record. Loading is lenient: a bad field falls back on its
 * own, and the result is nullopt when the stored text is absent or is not a JSON object. A second,
 * shorter form of the session is built for the offline database's session record.
 */
#include "core/desktop_session.h"

#include "core/preferences.h"

namespace tallix::core {
namespace {

// A text field; absent, null or of another type gives the fallback, so one bad
// field never costs the whole session.
std::string readText(const Json& j, const char* key, const std::string& fallback = {}) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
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

// Gives nullopt just for a value that is not an object. An empty object still yields a session:
// empty texts, the role "user" and one branch with an empty id and name.
std::optional<DesktopSession> desktopSessionFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  DesktopSession s;
  s.branchId = readText(j, "branchId");
  s.branchName = readText(j, "branchName");
  s.organizationName = readText(j, "organizationName");
  s.userFullName = readText(j, "userFullName");
  s.userRole = readText(j, "userRole", "user");
  s.loginId = readText(j, "loginId");
  // An absent field keeps the struct's own default.
  if (auto it = j.find("seeExactStock"); it != j.end()) s.seeExactStock = jsonTruthy(*it);

  auto it = j.find("branches");
  if (it != j.end() && it->is_array()) {
    // An entry without a readable id names no branch and is left out.
    for (const auto& b : *it)
      if (b.is_object() && b.contains("id") && b["id"].is_string()) s.branches.push_back({readText(b, "id"), readText(b, "name")});
  } else {
    // Without a branches array the session's own branch is the whole list; an empty array leaves
    // the list empty.
    s.branches.push_back({s.branchId, s.branchName});
  }
  return s;
}

std::optional<DesktopSession> loadDesktopSession(Preferences& prefs) {
  auto raw = prefs.get(keys::kDesktopSession);
  if (!raw) return std::nullopt;
  auto j = parseJson(*raw);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  if (j.contains("token")) {
    // Earlier versions kept the token in the record; it must not stay in the clear.
    j.erase("token");
    // Dumps j itself, so fields that desktopSessionFromJson does not read survive the rewrite.
    prefs.set(keys::kDesktopSession, j.dump());
  }
  return desktopSessionFromJson(j);
}

void saveDesktopSession(Preferences& prefs, const DesktopSession& session) {
  prefs.set(keys::kDesktopSession, toJson(session).dump());
}

void clearDesktopSession(Preferences& prefs) { prefs.remove(keys::kDesktopSession); }

// Leaves out loginId and seeExactStock, which toJson writes; a field added there does not reach
// this record by itself.
Json sessionRecordFields(const DesktopSession& s) {
  Json branches = Json::array();
  for (const auto& b : s.branches) branches.push_back(toJson(b));
  return Json{{"branchId", s.branchId},         {"branchName", s.branchName}, {"organizationName", s.organizationName},
              {"userFullName", s.userFullName}, {"userRole", s.userRole},     {"branches", std::move(branches)}};
}

}  // namespace tallix::core
