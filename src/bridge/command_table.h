#pragma once
// The table of commands the view (and the core, in-process) may call, each with
// its exact name and argument names. A failure is a bare text (CommandError),
// as the native commands answer.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/json.h"

namespace tallix::bridge {

struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class ArgType {
  String,          // text
  StringOrNull,    // text or null
  Bool,
  Integer,         // any whole number
  UnsignedOrNull,  // whole number >= 0, or null
  Object,
  Any,
};

struct ArgSpec {
  std::string name;
  ArgType type;
  bool required = true;
};

using Handler = std::function<boost::asio::awaitable<Json>(const Json& args)>;

class CommandTable {
 public:
  void add(std::string name, std::vector<ArgSpec> args, Handler handler);
  bool has(const std::string& name) const;
  std::vector<std::string> names() const;

  // Refuses an unknown command or a missing or mistyped argument before
  // anything runs (CommandError); otherwise runs the handler.
  boost::asio::awaitable<Json> invoke(std::string name, Json args) const;

  // Validation alone, for transports that must refuse before dispatching.
  void validate(const std::string& name, const Json& args) const;

 private:
  struct Entry {
    std::vector<ArgSpec> args;
    Handler handler;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace tallix::bridge
