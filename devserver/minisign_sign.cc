/*
 * Makes Ed25519 key pairs and signs data with them, giving both as text in the minisign layout,
 * except for the secret key, which has a three-line layout of its own: header, key id in hex, key
 * in Base64. makeMinisignKeyPair() writes that layout and minisignSign() parses it again, so the
 * two must change together. The key id goes unchanged into the public key and into each signature,
 * which is how a verifier matches them. The Base64 helpers serve both and are also open to
 * callers.
 */
#include "minisign_sign.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace tallix::devserver {
namespace {

constexpr std::string_view kSecretHeader = "tallix minisign secret key";

// sodium_init() may be called repeatedly; it answers 1 when the library is already running, so
// only a negative result is a failure.
void ensureSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

// sodium_bin2hex() also writes a terminating zero, hence the extra character that is popped
// afterwards: 8 bytes need 17 characters and leave 16.
std::string toHex(const unsigned char* p, size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), p, n);
  out.pop_back();
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  // The macro counts the terminating zero, which the resize below removes: 3 bytes give a length
  // of 5 and 4 characters of text.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string base64Decode(std::string_view text) {
  // Decoded data is never longer than its Base64 text, so text.size() is room enough; the resize
  // cuts it to the real length. Spaces and line ends are skipped, and any other foreign character
  // is an error.
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("invalid Base64");
  out.resize(len);
  return out;
}

MinisignKeyPair makeMinisignKeyPair() {
  ensureSodium();
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::array<unsigned char, 8> keyId{};
  crypto_sign_keypair(pk.data(), sk.data());
  randombytes_buf(keyId.data(), keyId.size());

  // The blob is the two-letter algorithm mark, the 8-byte key id and the 32-byte public key, 42
  // bytes in all.
  std::string blob = "Ed";
  blob.append(reinterpret_cast<const char*>(keyId.data()), keyId.size());
  blob.append(reinterpret_cast<const char*>(pk.data()), pk.size());
  uint64_t number = 0;
  // The id is printed as a little-endian number, so the last byte comes first: bytes 01 00 00 00
  // 00 00 00 00 read as 0000000000000001. The blob and the secret key file keep the plain byte
  // order.
  for (int i = 7; i >= 0; --i) number = (number << 8) | keyId[i];
  char idText[17];
  snprintf(idText, sizeof idText, "%016llX", static_cast<unsigned long long>(number));

  MinisignKeyPair pair;
  pair.publicKeyFile = "untrusted comment: minisign public key " + std::string(idText) + "\n" +
                       base64Encode(blob) + "\n";
  pair.secretKeyFile = std::string(kSecretHeader) + "\n" + toHex(keyId.data(), keyId.size()) +
                       "\n" + base64Encode({reinterpret_cast<const char*>(sk.data()), sk.size()}) +
                       "\n";
  // sodium_memzero() is used because the compiler may drop an ordinary memset on an array that is
  // not read again.
  sodium_memzero(sk.data(), sk.size());
  return pair;
}

std::string minisignSign(std::string_view secretKeyFile, std::string_view data,
                         std::string_view trustedComment) {
  ensureSodium();
  std::istringstream in{std::string(secretKeyFile)};
  std::string header, idHex, sk64;
  std::getline(in, header);
  std::getline(in, idHex);
  std::getline(in, sk64);
  if (header != kSecretHeader) throw std::runtime_error("not a tallix minisign secret key");
  // The id must decode to exactly 8 bytes; a shorter one would decode without an error, so the
  // length is checked as well.
  std::array<unsigned char, 8> keyId{};
  size_t idLen = 0;
  if (sodium_hex2bin(keyId.data(), keyId.size(), idHex.data(), idHex.size(), nullptr, &idLen,
                     nullptr) != 0 ||
      idLen != keyId.size())
    throw std::runtime_error("malformed key id");
  std::string sk = base64Decode(sk64);
  if (sk.size() != crypto_sign_SECRETKEYBYTES) throw std::runtime_error("malformed secret key");
  const auto* skBytes = reinterpret_cast<const unsigned char*>(sk.data());

  // The signature covers this 64-byte hash rather than the data, which is what the "ED" mark below
  // tells the verifier.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), skBytes);

  std::string sigBlob = "ED";
  sigBlob.append(reinterpret_cast<const char*>(keyId.data()), keyId.size());
  sigBlob.append(reinterpret_cast<const char*>(sig.data()), sig.size());

  // The global signature covers the raw signature followed by the trusted comment, without its
  // "trusted comment: " label. This ties the comment to this one signature, so neither can be
  // swapped alone.
  std::string globalInput(reinterpret_cast<const char*>(sig.data()), sig.size());
  globalInput.append(trustedComment);
  std::array<unsigned char, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(globalInput.data()),
                       globalInput.size(), skBytes);
  sodium_memzero(sk.data(), sk.size());

  return "untrusted comment: signature from tallix-devserver secret key\n" + base64Encode(sigBlob) +
         "\ntrusted comment: " + std::string(trustedComment) + "\n" +
         base64Encode({reinterpret_cast<const char*>(global.data()), global.size()}) + "\n";
}

}  // namespace tallix::devserver
