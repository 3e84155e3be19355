/*
 * Wraps libsodium for password hashes, bearer tokens, ids and random digits, returning plain
 * strings. The functions share no state beyond the library's own start-up, which those that need
 * it trigger first, so they can be called in any order.
 */
#include "credentials.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace tallix::devserver {
namespace {

constexpr unsigned long long kOpsLimit = 2;
constexpr size_t kMemLimit = 4u << 20;

void ensureSodium() {
  // sodium_init answers 1 when the library is already running, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

}  // namespace

std::string hashPassword(std::string_view password) {
  ensureSodium();
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str(out.data(), password.data(), password.size(), kOpsLimit, kMemLimit) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out.data();
}

bool verifyPassword(const std::string& hash, std::string_view password) {
  ensureSodium();
  // The salt and limits are read from the hash text itself, so hashes made with limits other than
  // those above still verify.
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string newToken() {
  ensureSodium();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The encoded length counts a closing zero byte, 44 for 32 bytes, and the token keeps the 43
  // characters before it.
  out.resize(out.size() - 1);
  return out;
}

std::string tokenHash(std::string_view token) {
  ensureSodium();
  std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
  crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(token.data()), token.size());
  std::string out(hash.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), hash.data(), hash.size());
  out.pop_back();
  return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, so it is not handed to sodium_memcmp.
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string randomId(std::string_view prefix) {
  ensureSodium();
  std::array<unsigned char, 8> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string hex(17, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return std::string(prefix) + hex;
}

std::string randomDigits(int count) {
  ensureSodium();
  std::string out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>('0' + randombytes_uniform(10)));
  return out;
}

}  // namespace tallix::devserver
