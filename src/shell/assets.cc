/*
 * Turns a request path into a decompressed built-in asset. serveAsset cuts off the query, decodes
 * the escapes, checks the decoded path, looks it up and expands the Brotli data; a failure at any
 * step gives nullopt. The check has to follow the decoding, or "%2e%2e" would not be recognised as
 * "..".
 */
#include "shell/assets.h"

#include <brotli/decode.h>

namespace tallix::shell {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; nullopt for a malformed escape.
std::optional<std::string> decodePath(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Both digits must be present: "%41" passes with i = 0 and size 3, while "%4" is refused.
    if (i + 2 >= in.size()) return std::nullopt;
    int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%2e" this is 2 * 16 + 14 = 46, the code of ".".
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Nothing outside the table is reachable anyway; a path that tries to climb
// or smuggle separators is refused before the lookup all the same.
bool plainPath(const std::string& p) {
  if (p.empty() || p[0] != '/') return false;
  if (p.find('\0') != std::string::npos || p.find('\\') != std::string::npos) return false;
  if (p.find("//") != std::string::npos) return false;
  size_t start = 1;
  // With <= a trailing slash yields one last empty segment, which is accepted; "/a/../b" stops at
  // its second segment.
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    auto segment = std::string_view(p).substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> decompress(const AssetEntry& e) {
  std::string out;
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  size_t availIn = e.size;
  const uint8_t* nextIn = e.data;
  BrotliDecoderResult r;
  // The whole input is offered at once; each round empties up to 16 KiB of output until the
  // decoder has no more.
  do {
    char buf[16384];
    size_t availOut = sizeof buf;
    auto* nextOut = reinterpret_cast<uint8_t*>(buf);
    r = BrotliDecoderDecompressStream(state, &availIn, &nextIn, &availOut, &nextOut, nullptr);
    out.append(buf, sizeof buf - availOut);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // A truncated stream ends the loop asking for more input, so it is refused here and no partial
  // body is served.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

std::optional<ServedAsset> serveAsset(std::string_view requestPath) {
  // Cut before decoding, so an escaped "%3F" stays part of the path and does not start a query.
  auto cut = requestPath.find_first_of("?#");
  if (cut != std::string_view::npos) requestPath = requestPath.substr(0, cut);
  auto path = decodePath(requestPath);
  if (!path) return std::nullopt;
  if (*path == "/" || path->empty()) *path = "/index.html";
  if (!plainPath(*path)) return std::nullopt;
  const AssetEntry* entry = findAsset(*path);
  if (!entry || !entry->data) return std::nullopt;
  auto body = decompress(*entry);
  if (!body) return std::nullopt;
  return ServedAsset{std::string(entry->contentType), std::move(*body)};
}

}  // namespace tallix::shell
