#pragma once
// Faults that tests ask for through the dev controls, per method and path.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tallix::devserver {

struct FaultRule {
  int64_t id = 0;
  std::string method;  // "*" for any
  std::string path;    // exact, or a prefix when it ends with "*"
  int64_t latencyMs = 0;
  std::optional<int> status;  // answer this instead of running the operation
  std::string body;           // with status; JSON {"error": ...} when empty
  std::string contentType;    // of body; application/json when empty
  std::string location;       // with status: a Location header (a redirect)
  bool dropBeforeCommit = false;
  bool dropAfterCommit = false;
  bool noAnswer = false;
  int64_t remaining = -1;  // requests left; -1 for every request until cleared
  int64_t hits = 0;

  nlohmann::ordered_json toJson() const;
};

class FaultTable {
 public:
  // Throws std::invalid_argument with a Spanish message on a malformed rule.
  FaultRule add(const nlohmann::ordered_json& rule);
  void clear() { rules_.clear(); }
  // The first rule that matches, used up by one request.
  std::optional<FaultRule> take(const std::string& method, const std::string& path);
  nlohmann::ordered_json list() const;

 private:
  std::vector<FaultRule> rules_;
  int64_t nextId_ = 1;
};

}  // namespace tallix::devserver
