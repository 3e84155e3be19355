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
  // Answer (status, else 200) with a JSON body of this many bytes, made while
  // it is sent, chunked unless oversizeLength announces its length, with
  // chunkPauseMs between 64 KiB chunks; bytesServed is what the peer took.
  int64_t oversizeBytes = 0;
  bool oversizeLength = false;
  int64_t chunkPauseMs = 0;
  int64_t bytesServed = 0;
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
  // Adds to the body bytes a rule's oversized answers got out.
  void noteServed(int64_t id, int64_t bytes);
  nlohmann::ordered_json list() const;

 private:
  std::vector<FaultRule> rules_;
  int64_t nextId_ = 1;
};

}  // namespace tallix::devserver
