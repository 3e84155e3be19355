/*
 * Turns a hand-over into JSON text and back, checking the shape on the way in because the text
 * comes from another process.
 */
#include "platform/single_instance.h"

#include <stdexcept>

#include "runtime/json.h"

namespace tallix::platform {

std::string encodeHandOver(const HandOver& message) {
  Json j = {{"args", message.args}, {"cwd", message.workingDirectory}};
  // Arguments are bytes from the command line, not necessarily UTF-8.
  return dumpText(j);
}

HandOver decodeHandOver(const std::string& text) {
  Json j = parseJson(text);
  // Each contains test comes before the lookup of its key, so a missing key is refused without
  // being accessed.
  if (!j.is_object() || !j.contains("args") || !j["args"].is_array() || !j.contains("cwd") ||
      !j["cwd"].is_string())
    throw std::runtime_error("single instance: not a hand-over");
  HandOver out;
  for (const auto& a : j["args"]) {
    // One wrong element refuses the whole message: ["a", 1] throws at the 1.
    if (!a.is_string()) throw std::runtime_error("single instance: not a hand-over");
    out.args.push_back(a.get<std::string>());
  }
  out.workingDirectory = j["cwd"].get<std::string>();
  return out;
}

}  // namespace tallix::platform
