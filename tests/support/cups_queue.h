#pragma once
// Pieces shared by the tests that print into the private CUPS raw queue
// (scripts/test-services/cups.sh): the native commands' facilities they do not
// use, the queue's output file and the bytes a receipt's job carries.
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/token_vault.h"
#include "platform/url_opener.h"

namespace tallix::testing {

struct NoVault : platform::TokenVault {
  std::optional<std::string> get() override { return std::nullopt; }
  void set(const std::string&) override {}
  void clear() override {}
};
struct NoOpener : platform::UrlOpener {
  void open(const std::string&) override {}
};

inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes a receipt's print job must carry, written out here rather than taken
// from the shell: the text, two line feeds and the ESC/POS full cut (GS V 0).
inline std::string receiptJob(const std::string& text) { return text + "\n\n" + std::string("\x1D\x56\x00", 3); }

// The file's bytes once it holds at least `size` of them (the queue writes them
// on its own time), or whatever it holds after a generous real-time limit.
inline std::string bytesOnceWritten(const std::string& path, std::size_t size) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fileBytes(path).size() < size && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fileBytes(path);
}

}  // namespace tallix::testing
