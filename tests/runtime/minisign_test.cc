/*
 * Checks reading of minisign keys and signatures and the verification built on them. Each test
 * makes fresh keys, lets the test key write a valid file, and either expects it to parse and
 * verify or spoils one thing in it and expects a MinisignError. The two line helpers do the
 * spoiling: a line is taken out, decoded, changed, encoded again and put back, so that the rest of
 * the file stays valid and only the changed part can cause the refusal.
 */
#include "runtime/minisign.h"

#include <gtest/gtest.h>

#include <functional>

#include "updater_test_keys.h"

namespace tallix {
namespace {

using minisign::MinisignError;
using testing::TestKey;

using namespace std::string_literals;
// The s suffix keeps the whole literal. Built from a plain char pointer, the string would end at
// the zero byte after MSI.
const std::string kData = "MSI\x00\x01 installer bytes \xff\xfe"s;

// Splits the file at its newlines, swaps one line and joins them again. The index counts from 0
// and must name an existing line, and the file must end in a newline, since the loop moves on from
// one newline to the next.
std::string replaceLine(const std::string& file, int index, const std::string& line) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < file.size()) {
    auto nl = file.find('\n', start);
    lines.push_back(file.substr(start, nl - start));
    start = nl + 1;
  }
  lines[index] = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

// Counts lines from 0 and returns the line without its newline, so index 1 is the base64 line
// below the untrusted comment.
std::string lineAt(const std::string& file, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  return file.substr(start, file.find('\n', start) - start);
}

TEST(Minisign, PublicKeySettingHasTheDocumentedShape) {
  auto k = TestKey::make();
  auto b64 = k.publicKeyBase64();
  EXPECT_EQ(b64.size(), 152u);
  auto file = k.publicKeyFile();
  // 56 base64 characters carry 42 bytes, so the 41-byte key in the malformed cases is just one
  // byte short.
  EXPECT_EQ(lineAt(file, 1).size(), 56u);
  auto key = minisign::parsePublicKeyBase64(b64);
  EXPECT_TRUE(std::equal(key.keyId.begin(), key.keyId.end(), k.keyId.begin()));
  EXPECT_TRUE(std::equal(key.key.begin(), key.key.end(), k.pk.begin()));
  // The bare key line (minisign -P form) and CRLF files read the same.
  EXPECT_EQ(minisign::parsePublicKey(lineAt(file, 1)).key, key.key);
  EXPECT_EQ(minisign::parsePublicKey(lineAt(file, 0) + "\r\n" + lineAt(file, 1) + "\r\n").key, key.key);
}

TEST(Minisign, BothAlgorithmsVerifyAndAnswerTheTrustedComment) {
  auto k = TestKey::make();
  auto key = minisign::parsePublicKeyBase64(k.publicKeyBase64());
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    auto sig = minisign::parseSignature(k.signatureFile(kData, prehashed));
    EXPECT_EQ(sig.prehashed, prehashed);
    EXPECT_EQ(minisign::verify(key, sig, kData), "timestamp:1767225600\tfile:tallix-pos.deb");
    EXPECT_NO_THROW(minisign::verifyBase64(key, k.signatureBase64(kData, prehashed), kData));
  }
}

TEST(Minisign, EveryAlterationIsRefused) {
  auto k = TestKey::make();
  auto other = TestKey::make();
  auto sameIdOtherKey = TestKey::make();
  // With the same id, comparing key ids cannot tell the two keys apart; the signature check itself
  // has to refuse.
  sameIdOtherKey.keyId = k.keyId;
  auto key = minisign::parsePublicKeyBase64(k.publicKeyBase64());
  auto good = k.signatureFile(kData);

  struct Case {
    const char* name;
    std::string signatureFile;
    std::string data;
  };
  std::string flipped = kData;
  flipped[5] ^= 0x01;
  // The signature line claims the legacy algorithm over a prehashed signature.
  auto rawLine = minisign::decodeBase64(lineAt(good, 1));
  // The second byte tells the algorithms apart: ED is prehashed, Ed is legacy. The signature bytes
  // stay as they were.
  rawLine[1] = 'd';
  // Global signature over another trusted comment.
  auto otherGlobal = k.signatureFile(kData, true, "something else");
  std::vector<Case> cases = {
      {"tampered data", good, flipped},
      {"truncated data", good, kData.substr(0, kData.size() - 1)},
      {"another key", other.signatureFile(kData), kData},
      {"same key id, another key", sameIdOtherKey.signatureFile(kData), kData},
      {"edited trusted comment", replaceLine(good, 2, "trusted comment: timestamp:1\tfile:other"), kData},
      {"global signature of another comment", replaceLine(good, 3, lineAt(otherGlobal, 3)), kData},
      {"algorithm switched", replaceLine(good, 1, minisign::encodeBase64(rawLine)), kData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing sits inside the expectation too, so a case passes whichever of the two steps refuses
    // it.
    EXPECT_THROW(minisign::verify(key, minisign::parseSignature(c.signatureFile), c.data), MinisignError);
  }
}

TEST(Minisign, MalformedFilesAreRefused) {
  auto k = TestKey::make();
  auto good = k.signatureFile(kData);
  auto raw = minisign::decodeBase64(lineAt(good, 1));
  auto unknownAlg = raw;
  unknownAlg[0] = 'X';
  // For the three-line case the search starts before the final newline, finds the one that ends
  // line three and cuts right after it.
  std::vector<std::pair<const char*, std::string>> signatures = {
      {"empty", ""},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1)},
      {"no untrusted prefix", replaceLine(good, 0, "comment: x")},
      {"no trusted prefix", replaceLine(good, 2, "comment: x")},
      {"bad base64", replaceLine(good, 1, "!!!!")},
      {"short signature line", replaceLine(good, 1, minisign::encodeBase64(raw.substr(0, 73)))},
      {"unknown algorithm", replaceLine(good, 1, minisign::encodeBase64(unknownAlg))},
      {"short global signature", replaceLine(good, 3, minisign::encodeBase64(std::string(63, 'a')))},
  };
  for (const auto& [name, file] : signatures) {
    SCOPED_TRACE(name);
    EXPECT_THROW(minisign::parseSignature(file), MinisignError);
  }

  auto pubLine = minisign::decodeBase64(lineAt(k.publicKeyFile(), 1));
  auto badAlg = pubLine;
  // Turns Ed into ED, a marker that a signature may carry but a public key may not.
  badAlg[1] = 'D';
  std::vector<std::pair<const char*, std::string>> keys = {
      {"empty", ""},
      {"not base64", "untrusted comment: x\nnot base64 at all\n"},
      {"wrong algorithm", "untrusted comment: x\n" + minisign::encodeBase64(badAlg) + "\n"},
      {"short key", "untrusted comment: x\n" + minisign::encodeBase64(pubLine.substr(0, 41)) + "\n"},
      {"extra line", k.publicKeyFile() + "more\n"},
  };
  for (const auto& [name, file] : keys) {
    SCOPED_TRACE(name);
    EXPECT_THROW(minisign::parsePublicKey(file), MinisignError);
  }
  EXPECT_THROW(minisign::parsePublicKeyBase64(""), MinisignError);
}

}  // namespace
}  // namespace tallix
