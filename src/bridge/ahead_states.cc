#include "bridge/ahead_states.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include <boost/asio/post.hpp>

namespace tallix::bridge {

namespace {
// Work per loop turn, so a call that arrives meanwhile waits little, and
// per basis, so a very large catalog does not keep the core busy after
// every key (the keys come most likely first).
// The sanitizer build runs several times slower: the same work gets its time.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 10;
#else
constexpr int kSlowdown = 1;
#endif
constexpr auto kSlice = std::chrono::milliseconds(2) * kSlowdown;
constexpr auto kBudget = std::chrono::milliseconds(40) * kSlowdown;

// The members of `now` that differ from `sent`.
Json changedMembers(const Json& now, const Json* sent) {
  if (!sent || !sent->is_object() || !now.is_object()) return now;
  Json out = Json::object();
  for (const auto& [k, v] : now.items()) {
    auto it = sent->find(k);
    if (it == sent->end() || *it != v) out[k] = v;
  }
  return out;
}
}  // namespace

struct AheadStates::Run : std::enable_shared_from_this<Run> {
  Bridge& bridge;
  boost::asio::any_io_executor executor;
  std::string topic;
  std::vector<std::string> basisTopics;
  StatesFor statesFor;

  std::vector<std::string> keys;
  size_t next = 0;
  bool posted = false;
  bool started = false;  // the basis is taken for these keys
  std::vector<std::uint64_t> basis;
  std::chrono::steady_clock::duration spent{};
  Json entries = Json::object();

  Run(Bridge& b, boost::asio::any_io_executor ex, std::string t, std::vector<std::string> bt, StatesFor f)
      : bridge(b), executor(std::move(ex)), topic(std::move(t)), basisTopics(std::move(bt)), statesFor(std::move(f)) {}

  void post() {
    if (posted) return;
    posted = true;
    boost::asio::post(executor, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->step();
    });
  }

  void step() {
    posted = false;
    if (next >= keys.size()) return;
    std::vector<std::uint64_t> revs;
    for (const auto& t : basisTopics) {
      auto s = bridge.sent(t);
      if (s.pending) return post();  // after the flush that sends it
      if (!s.state) return;          // never sent: nothing to lay entries over
      revs.push_back(s.rev);
    }
    if (!started || revs != basis) {
      // A state went out since the work began (the catalog's, a later turn's
      // results): what was worked out may no longer hold.
      started = true;
      basis = std::move(revs);
      next = 0;
      spent = {};
      entries = Json::object();
    }
    const auto begin = std::chrono::steady_clock::now();
    auto now = begin;
    while (next < keys.size() && now - begin < kSlice) {
      const auto& key = keys[next++];
      Json states = statesFor(key);
      Json entry = Json::object();
      for (auto& [t, state] : states.items()) entry[t] = changedMembers(state, bridge.sent(t).state);
      entries[key] = std::move(entry);
      now = std::chrono::steady_clock::now();
    }
    spent += now - begin;
    if (next < keys.size() && spent < kBudget) return post();
    next = keys.size();
    Json basisState = Json::object();
    for (size_t i = 0; i < basisTopics.size(); ++i) basisState[basisTopics[i]] = basis[i];
    bridge.publish(topic, Json{{"basis", std::move(basisState)}, {"entries", std::move(entries)}});
    entries = Json::object();
  }
};

AheadStates::AheadStates(Bridge& bridge, boost::asio::any_io_executor executor, std::string topic,
                         std::vector<std::string> basisTopics, StatesFor statesFor)
    : run_(std::make_shared<Run>(bridge, std::move(executor), std::move(topic), std::move(basisTopics),
                                 std::move(statesFor))) {}

AheadStates::~AheadStates() = default;

void AheadStates::restart(std::vector<std::string> keys) {
  auto& r = *run_;
  r.keys = std::move(keys);
  r.next = 0;
  r.started = false;
  r.entries = Json::object();
  if (!r.keys.empty()) r.post();
}

}  // namespace tallix::bridge
