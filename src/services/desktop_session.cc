/*
 * Converts the signed-in session to and from JSON and keeps it as one preferences record. Loading
 * parses the text, strips a token if there is one, then fills in defaults field by field; saving
 * replaces the whole record.
 */
#include "services/desktop_session.h"

#include "domain/fields.h"
#include "services/preferences.h"

namespace tallix::core {
namespace {

}  // namespace

Json toJson(const BranchRef& b) { return Json{{"id", b.id}, {"name", b.name}}; }

// The keys must match those read in desktopSessionFromJson, or a saved field comes back as its
// default.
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
  s.branchId = textField(j, "branchId");
  s.branchName = textField(j, "branchName");
  s.organizationName = textField(j, "organizationName");
  s.userFullName = textField(j, "userFullName");
  s.userRole = textField(j, "userRole", "user");
  s.loginId = textField(j, "loginId");
  if (auto it = j.find("seeExactStock"); it != j.end()) s.seeExactStock = jsonTruthy(*it);

  // A record without a branches array gets its own branch as the sole entry. An array that is
  // present is taken as it is, so an empty one, or one whose entries all lack a string id, leaves
  // the list empty.
  auto it = j.find("branches");
  if (it != j.end() && it->is_array()) {
    // An entry without a readable id names no branch and is left out.
    for (const auto& b : *it)
      if (b.is_object() && b.contains("id") && b["id"].is_string()) s.branches.push_back({textField(b, "id"), textField(b, "name")});
  } else {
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
    // Written back at once, before the fields are read, so the token is gone from storage even if
    // the caller never saves the session. Records without a token are not rewritten.
    prefs.set(keys::kDesktopSession, j.dump());
  }
  return desktopSessionFromJson(j);
}

void saveDesktopSession(Preferences& prefs, const DesktopSession& session) {
  prefs.set(keys::kDesktopSession, toJson(session).dump());
}

void clearDesktopSession(Preferences& prefs) { prefs.remove(keys::kDesktopSession); }

// Unlike toJson, this leaves out seeExactStock and loginId, so a reader of these fields cannot
// restore a full session.
Json sessionRecordFields(const DesktopSession& s) {
  Json branches = Json::array();
  for (const auto& b : s.branches) branches.push_back(toJson(b));
  return Json{{"branchId", s.branchId},         {"branchName", s.branchName}, {"organizationName", s.organizationName},
              {"userFullName", s.userFullName}, {"userRole", s.userRole},     {"branches", std::move(branches)}};
}

}  // namespace tallix::core
