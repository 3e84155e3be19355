#pragma once
// States worked out ahead, for a field whose next value the view must draw in
// the frame of the key that makes it: a round trip to the core takes longer
// than a frame, and a browser may hold the answer back a frame more.
//
// The presenter gives the keys (the values the field may take next) and a
// function from a key to the members of its topics that the field's value
// decides, as they would be with the field at that key. While the
// core loop is otherwise idle the keys are worked through a few at a time,
// and one state goes out under `topic`:
//   {"basis": {"sale": 41, "saleResults": 40},
//    "entries": {"ab": {"sale": {members that differ}, "saleResults": {...}}}}
// An entry holds the top-level members that differ from the states of the
// basis revs, and is good only while the view holds exactly those revs; the
// view lays it over them and the core's own states follow.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "bridge/bridge.h"
#include "runtime/json.h"

namespace tallix::bridge {

class AheadStates {
 public:
  // {"topic": {the members the field decides}, ...} with the field at `key`.
  using StatesFor = std::function<Json(const std::string& key)>;

  AheadStates(Bridge& bridge, boost::asio::any_io_executor executor, std::string topic,
              std::vector<std::string> basisTopics, StatesFor statesFor);
  ~AheadStates();
  AheadStates(const AheadStates&) = delete;
  AheadStates& operator=(const AheadStates&) = delete;

  // The presenter's state changed: the keys are worked out again once its
  // states have gone out. No keys: nothing is worked out.
  void restart(std::vector<std::string> keys);

 private:
  struct Run;
  std::shared_ptr<Run> run_;
};

}  // namespace tallix::bridge
