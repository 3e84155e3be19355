#pragma once
// The interface's built-in assets: a table generated at build time by
// tools/asset_packer from the view's production build, each file stored
// Brotli-compressed and decompressed on request.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tallix::shell {

struct AssetEntry {
  std::string_view path;         // "/index.html", "/assets/index-abc.js", "/brand/tallixapp.png"
  std::string_view contentType;  // by extension
  const unsigned char* data;     // Brotli stream
  std::size_t size;
};

// Exact lookup in the table; nullptr when absent.
const AssetEntry* findAsset(std::string_view path);

struct ServedAsset {
  std::string contentType;
  std::string body;  // decompressed
};

// Maps a request path (query and fragment ignored, "/" = "/index.html") to an
// asset. Anything not in the table — including paths with "..", encoded or
// not — is nullopt, which the hosts answer with 404.
std::optional<ServedAsset> serveAsset(std::string_view requestPath);

}  // namespace tallix::shell
