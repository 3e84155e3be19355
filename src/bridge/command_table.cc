/*
 * Keeps the commands by name and checks each call against the declared arguments before its
 * handler runs. Validation can be used alone, to refuse early, and invoking repeats it, so a
 * handler is not reached with arguments that fail it.
 */
#include "bridge/command_table.h"

namespace tallix::bridge {
namespace {

bool matches(ArgType type, const Json& v) {
  switch (type) {
    case ArgType::String: return v.is_string();
    case ArgType::StringOrNull: return v.is_string() || v.is_null();
    case ArgType::Bool: return v.is_boolean();
    case ArgType::Integer: return v.is_number_integer();
    // The unsigned test comes first because a value too large for long long would turn negative in
    // the conversion. 0 passes, -1 and 3.0 do not.
    case ArgType::UnsignedOrNull: return v.is_null() || v.is_number_unsigned() ||
                                         (v.is_number_integer() && v.get<long long>() >= 0);
    case ArgType::Object: return v.is_object();
    case ArgType::Any: return true;
  }
  return false;
}

}  // namespace

void CommandTable::add(std::string name, std::vector<ArgSpec> args, Handler handler) {
  // Adding a name again replaces its entry, which must not happen while a call to it is running:
  // the coroutine may still use the old handler's captures.
  entries_[std::move(name)] = Entry{std::move(args), std::move(handler)};
}

bool CommandTable::has(const std::string& name) const { return entries_.count(name) != 0; }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : entries_) out.push_back(k);
  return out;
}

void CommandTable::validate(const std::string& name, const Json& args) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) throw CommandError("Command " + name + " not allowed");
  if (!args.is_object() && !args.is_null()) throw CommandError("invalid args for command " + name);
  // Only declared arguments are checked; extra keys pass through to the handler unnoticed.
  for (const auto& arg : it->second.args) {
    bool present = args.is_object() && args.contains(arg.name);
    if (!present) {
      if (arg.required) throw CommandError("missing required key " + arg.name + " for command " + name);
      continue;
    }
    if (!matches(arg.type, args.at(arg.name)))
      throw CommandError("invalid type for key " + arg.name + " of command " + name);
  }
}

boost::asio::awaitable<Json> CommandTable::invoke(std::string name, Json args) const {
  // By value: the coroutine starts later than the call, so references to the
  // caller's temporaries would dangle.
  validate(name, args);
  const auto& entry = entries_.at(name);
  // Lives in this coroutine's frame until the handler finishes, as the handler receives it by
  // reference. Null becomes an empty object, so handlers can look up keys.
  const Json callArgs = args.is_object() ? args : Json::object();
  auto call = entry.handler(callArgs);
  co_return co_await std::move(call);
}

}  // namespace tallix::bridge
