/*
 * Keeps an ordered list of fault rules in memory and matches requests against it. add checks a
 * JSON description and appends the rule, and take picks the first match for a request and counts
 * the hit. take hands out a copy, so bytes counted afterwards must find their way back to the
 * table's own rule by id, which is what noteServed does.
 */
#include "faults.h"

#include <stdexcept>

namespace tallix::devserver {

nlohmann::ordered_json FaultRule::toJson() const {
  nlohmann::ordered_json j = {{"id", id},
                              {"method", method},
                              {"path", path},
                              {"latencyMs", latencyMs},
                              {"status", status ? nlohmann::ordered_json(*status) : nlohmann::ordered_json(nullptr)},
                              {"body", body},
                              {"contentType", contentType},
                              {"location", location},
                              {"dropBeforeCommit", dropBeforeCommit},
                              {"dropAfterCommit", dropAfterCommit},
                              {"noAnswer", noAnswer},
                              {"oversizeBytes", oversizeBytes},
                              {"oversizeLength", oversizeLength},
                              {"chunkPauseMs", chunkPauseMs},
                              {"bytesServed", bytesServed},
                              {"remaining", remaining},
                              {"hits", hits}};
  return j;
}

FaultRule FaultTable::add(const nlohmann::ordered_json& j) {
  if (!j.is_object()) throw std::invalid_argument("La regla debe ser un objeto JSON.");
  FaultRule rule;
  // Taken before the checks, so a refused rule leaves a gap in the ids.
  rule.id = nextId_++;
  auto text = [&](const char* key, const char* fallback) {
    auto it = j.find(key);
    if (it == j.end()) return std::string(fallback);
    if (!it->is_string()) throw std::invalid_argument(std::string("Campo no válido: ") + key);
    return it->get<std::string>();
  };
  auto flag = [&](const char* key) {
    auto it = j.find(key);
    if (it == j.end()) return false;
    if (!it->is_boolean()) throw std::invalid_argument(std::string("Campo no válido: ") + key);
    return it->get<bool>();
  };
  // A missing or null field takes the fallback, unlike text and flag, which refuse null. An
  // unsigned value above the int64_t range turns negative in get and is refused as well.
  auto integer = [&](const char* key, int64_t fallback, int64_t max) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > max)
      throw std::invalid_argument(std::string("Campo no válido: ") + key);
    return it->get<int64_t>();
  };
  rule.method = text("method", "*");
  rule.path = text("path", "");
  if (rule.path.empty() || rule.path[0] != '/') throw std::invalid_argument("La regla necesita un path que empiece con /.");
  rule.latencyMs = integer("latencyMs", 0, 600000);
  if (j.contains("status") && !j["status"].is_null()) rule.status = static_cast<int>(integer("status", 0, 599));
  if (rule.status && *rule.status < 100) throw std::invalid_argument("Campo no válido: status");
  // A string is sent as it stands; other JSON is written out as text, so an object {"a":1} becomes
  // the body {"a":1}.
  if (auto it = j.find("body"); it != j.end()) rule.body = it->is_string() ? it->get<std::string>() : it->dump();
  rule.contentType = text("contentType", "");
  rule.location = text("location", "");
  if ((!rule.contentType.empty() || !rule.location.empty()) && !rule.status)
    throw std::invalid_argument("contentType y location van con status.");
  // A line break would end the header early and start another one.
  for (const auto& v : {rule.contentType, rule.location})
    if (v.find_first_of("\r\n") != std::string::npos) throw std::invalid_argument("Cabecera no válida.");
  rule.dropBeforeCommit = flag("dropBeforeCommit");
  rule.dropAfterCommit = flag("dropAfterCommit");
  rule.noAnswer = flag("noAnswer");
  rule.oversizeBytes = integer("oversizeBytes", 0, int64_t{1} << 34);
  rule.oversizeLength = flag("oversizeLength");
  rule.chunkPauseMs = integer("chunkPauseMs", 0, 10000);
  if (rule.oversizeBytes > 0 && (!rule.body.empty() || !rule.location.empty() || !rule.contentType.empty()))
    throw std::invalid_argument("oversizeBytes hace su propio cuerpo JSON.");
  int64_t count = integer("count", 0, 1000000);
  // A count of 0 or none means no limit, held as -1 because 0 marks a used-up rule in take.
  rule.remaining = count == 0 ? -1 : count;
  rules_.push_back(rule);
  return rule;
}

std::optional<FaultRule> FaultTable::take(const std::string& method, const std::string& path) {
  for (auto& rule : rules_) {
    // Used-up rules stay in the list with their hits until clear, and a later rule for the same
    // path then gets its turn.
    if (rule.remaining == 0) continue;
    if (rule.method != "*" && rule.method != method) continue;
    bool prefix = rule.path.back() == '*';
    if (prefix ? path.rfind(rule.path.substr(0, rule.path.size() - 1), 0) != 0 : path != rule.path) continue;
    if (rule.remaining > 0) --rule.remaining;
    ++rule.hits;
    return rule;
  }
  return std::nullopt;
}

void FaultTable::noteServed(int64_t id, int64_t bytes) {
  // A rule cleared in the meantime is not found and the bytes are dropped. clear does not reset
  // nextId_, so an old id does not reach a newer rule.
  for (auto& rule : rules_)
    if (rule.id == id) rule.bytesServed += bytes;
}

nlohmann::ordered_json FaultTable::list() const {
  auto out = nlohmann::ordered_json::array();
  for (const auto& r : rules_) out.push_back(r.toJson());
  return out;
}

}  // namespace tallix::devserver
