#pragma once
// The signed-in session kept under "tallix_desktop_session".
#include <optional>
#include <string>
#include <vector>

#include "runtime/json.h"

namespace tallix::core {

class Preferences;

struct BranchRef {
  std::string id;
  std::string name;
  bool operator==(const BranchRef&) const = default;
};

struct DesktopSession {
  std::string branchId;
  std::string branchName;
  std::string organizationName;
  std::string userFullName;
  std::string userRole = "user";
  bool seeExactStock = false;
  std::string loginId;
  std::vector<BranchRef> branches;
  bool operator==(const DesktopSession&) const = default;
};

Json toJson(const BranchRef& b);
Json toJson(const DesktopSession& s);
// The fields of the local database's session record taken from a session:
// branchId, branchName, organizationName, userFullName, userRole, branches.
Json sessionRecordFields(const DesktopSession& s);
// Applies the defaults of a stored record, each field by its own rule: a field
// of the wrong type counts as absent. nullopt when it is not an object.
std::optional<DesktopSession> desktopSessionFromJson(const Json& j);

// None when absent or unreadable; a stored "token" field is dropped and the
// record written back without it.
std::optional<DesktopSession> loadDesktopSession(Preferences& prefs);
void saveDesktopSession(Preferences& prefs, const DesktopSession& session);
void clearDesktopSession(Preferences& prefs);

}  // namespace tallix::core
