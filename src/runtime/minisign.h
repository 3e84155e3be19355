#pragma once
// Verification of minisign detached signatures (Ed25519 via libsodium), used
// to check a downloaded update before anything is written or started.
//
// Public-key file:  "untrusted comment: ..." line, then Base64 of
//                   algorithm "Ed" (2) || key id (8) || Ed25519 public key (32).
// Signature file:   "untrusted comment: ..." line, Base64 of
//                   algorithm (2) || key id (8) || signature (64),
//                   "trusted comment: ..." line, Base64 of the global
//                   signature (64) over signature || trusted comment text.
// Algorithm "Ed" signs the bytes themselves, "ED" their BLAKE2b-512 hash.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallix::minisign {

struct MinisignError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

// The text of a public-key file. A single key line (minisign -P form) is
// accepted too. Throws MinisignError.
PublicKey parsePublicKey(std::string_view fileText);

// The Base64 of a whole public-key file (the form of the update key setting).
PublicKey parsePublicKeyBase64(std::string_view base64);

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> globalSignature{};
};

// The text of a signature file. Throws MinisignError.
Signature parseSignature(std::string_view fileText);

// Checks algorithm, key id, the signature over `data` and the global signature
// over the trusted comment. Throws MinisignError on any mismatch; answers the
// trusted comment when everything verifies.
std::string verify(const PublicKey& key, const Signature& signature, std::string_view data);

// Same, with the signature given as the Base64 of a whole signature file (the
// release feed's form).
std::string verifyBase64(const PublicKey& key, std::string_view signatureBase64, std::string_view data);

// Standard Base64 without line breaks; throws MinisignError on bad input.
std::string decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

}  // namespace tallix::minisign
