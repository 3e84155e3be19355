#pragma once
// Key pairs and signatures made in the test, in the exact minisign file
// formats, so the verifier is checked against independently built input.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>

#include "runtime/minisign.h"

namespace tallix::testing {

struct TestKey {
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  static TestKey make() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    TestKey k;
    crypto_sign_keypair(k.pk.data(), k.sk.data());
    randombytes_buf(k.keyId.data(), k.keyId.size());
    return k;
  }

  std::string bytes(const unsigned char* p, size_t n) const { return std::string(reinterpret_cast<const char*>(p), n); }

  // The two-line public-key file; the comment names the key id the way minisign prints it.
  std::string publicKeyFile() const {
    std::uint64_t id = 0;
    for (int i = 7; i >= 0; --i) id = (id << 8) | keyId[i];
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(id));
    return std::string("untrusted comment: minisign public key ") + hex + "\n" +
           minisign::encodeBase64("Ed" + bytes(keyId.data(), 8) + bytes(pk.data(), pk.size())) + "\n";
  }
  std::string publicKeyBase64() const { return minisign::encodeBase64(publicKeyFile()); }

  std::string rawSign(const std::string& message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk.data());
    return bytes(sig, sizeof sig);
  }

  // A whole signature file over `data`: "ED" signs the BLAKE2b-512 hash, "Ed" the bytes.
  std::string signatureFile(const std::string& data, bool prehashed = true,
                            const std::string& trusted = "timestamp:1767225600\tfile:tallix-pos.deb") const {
    std::string message = data;
    if (prehashed) {
      unsigned char h[64];
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      message = bytes(h, sizeof h);
    }
    auto sig = rawSign(message);
    auto global = rawSign(sig + trusted);
    return "untrusted comment: signature from minisign secret key\n" +
           minisign::encodeBase64(std::string(prehashed ? "ED" : "Ed") + bytes(keyId.data(), 8) + sig) + "\n" +
           "trusted comment: " + trusted + "\n" + minisign::encodeBase64(global) + "\n";
  }
  std::string signatureBase64(const std::string& data, bool prehashed = true) const {
    return minisign::encodeBase64(signatureFile(data, prehashed));
  }
};

}  // namespace tallix::testing
