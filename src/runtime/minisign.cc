/*
 * Parses minisign public-key and signature text into fixed-size structs and checks data against
 * them with libsodium. Both parsers take the same path: trim the text, split it into lines, decode
 * the Base64, check the length and algorithm tag, then copy fixed byte ranges. The Base64 variants
 * first decode a whole file and hand its text to the plain parsers. A caller parses the key and
 * the signature before verify can relate them, and bad input or a mismatch ends in a
 * MinisignError.
 */
#include "runtime/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tallix::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static local runs sodium_init once, even with several threads arriving together. It returns
// 1 when the library was already initialised, so anything from 0 up counts as ready.
void ensureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw MinisignError("libsodium could not be initialised");
}

std::string decode(std::string_view text, const char* ignore) {
  ensureSodium();
  // Four Base64 characters carry three bytes, and the extra three cover a partial last group. A
  // 56-character key line gets room for 45 bytes and fills 42.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium reports success even when it stops at a foreign
  // character. Comparing end with the end of the text is what rejects trailing junk.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    throw MinisignError("invalid Base64");
  }
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

std::string_view trimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// Blank lines at the end are dropped, but blank lines in between are kept and count, so a stray
// one makes the parsers' line counts fail. The views point into the given text.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    out.push_back(trimLine(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string_view trimOuter(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Copies exactly N bytes without looking at the length of the source, so callers check the decoded
// size first.
template <size_t N>
void copyTo(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

}  // namespace

std::string decodeBase64(std::string_view text) { return decode(text, nullptr); }

std::string encodeBase64(std::string_view bytes) {
  ensureSodium();
  // The length macro counts the terminating zero: 3 bytes need 5 characters of room, and the
  // resize below leaves 4.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

PublicKey parsePublicKey(std::string_view fileText) {
  auto ls = lines(trimOuter(fileText));
  std::string_view keyLine;
  if (ls.size() == 2 && ls[0].starts_with(kUntrusted)) {
    keyLine = ls[1];
  } else if (ls.size() == 1) {
    keyLine = ls[0];
  } else {
    throw MinisignError("not a minisign public key");
  }
  auto raw = decode(keyLine, nullptr);
  // 42 bytes are the tag (2), the key id (8) and the key (32), which fixes the offsets 2 and 10
  // below.
  if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) throw MinisignError("not a minisign Ed25519 public key");
  PublicKey key;
  copyTo(key.keyId, std::string_view(raw).substr(2, 8));
  copyTo(key.key, std::string_view(raw).substr(10, 32));
  return key;
}

PublicKey parsePublicKeyBase64(std::string_view base64) {
  // The decoded text is a temporary that lives until the call returns. The result holds its own
  // arrays, so nothing points into it afterwards.
  return parsePublicKey(decode(trimOuter(base64), " \r\n\t"));
}

Signature parseSignature(std::string_view fileText) {
  auto ls = lines(trimOuter(fileText));
  if (ls.size() != 4 || !ls[0].starts_with(kUntrusted) || !ls[2].starts_with(kTrusted)) {
    throw MinisignError("not a minisign signature");
  }
  auto raw = decode(ls[1], nullptr);
  // 74 bytes are the tag (2), the key id (8) and the signature (64).
  if (raw.size() != 74) throw MinisignError("not a minisign signature");
  Signature sig;
  if (raw.compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else if (raw.compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else {
    throw MinisignError("unsupported signature algorithm");
  }
  copyTo(sig.keyId, std::string_view(raw).substr(2, 8));
  copyTo(sig.signature, std::string_view(raw).substr(10, 64));
  sig.trustedComment = std::string(ls[2].substr(kTrusted.size()));
  auto global = decode(ls[3], nullptr);
  if (global.size() != 64) throw MinisignError("not a minisign signature");
  copyTo(sig.globalSignature, global);
  return sig;
}

std::string verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  ensureSodium();
  // The key id is just a label that gives a clearer error for the wrong key; the signature checks
  // below decide.
  if (sig.keyId != key.keyId) throw MinisignError("signature made with another key");
  int ok;
  if (sig.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    static_assert(crypto_generichash_BYTES_MAX == 64);
    // In the prehashed form the 64-byte hash itself is the message that Ed25519 verifies.
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    ok = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.key.data());
  }
  if (ok != 0) throw MinisignError("signature does not match the data");
  // The second signature covers the 64 signature bytes followed by the comment. This ties the
  // comment to this signature, so one taken from another file fails.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trustedComment;
  if (crypto_sign_verify_detached(sig.globalSignature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    throw MinisignError("trusted comment does not match its signature");
  }
  return sig.trustedComment;
}

std::string verifyBase64(const PublicKey& key, std::string_view signatureBase64, std::string_view data) {
  return verify(key, parseSignature(decode(trimOuter(signatureBase64), " \r\n\t")), data);
}

}  // namespace tallix::minisign
