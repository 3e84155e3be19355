#pragma once
// Signs bytes in the minisign format, so release feeds served by the devserver
// (and those made by tests) verify with the same code as real releases.
#include <string>
#include <string_view>

namespace tallix::devserver {

struct MinisignKeyPair {
  std::string publicKeyFile;  // "untrusted comment: minisign public key <ID>\n<base64>\n"
  std::string secretKeyFile;  // our own format, read by minisignSign
};

// A fresh Ed25519 key pair with a random key id.
MinisignKeyPair makeMinisignKeyPair();

// The whole signature file ("ED": Ed25519 over the BLAKE2b-512 hash of data)
// with its trusted comment and global signature. Throws std::runtime_error on
// a malformed secret key.
std::string minisignSign(std::string_view secretKeyFile, std::string_view data,
                         std::string_view trustedComment);

std::string base64Encode(std::string_view bytes);
// Throws std::runtime_error when text is not Base64.
std::string base64Decode(std::string_view text);

}  // namespace tallix::devserver
