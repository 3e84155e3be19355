// Each library of the Windows dependency prefix, linked statically into one
// executable, doing under wine the kind of work the till asks of it.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/timezone.h>
#include <unicode/uversion.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string icuVersion() {
  UVersionInfo v;
  u_getVersion(v);
  std::array<char, U_MAX_VERSION_STRING_LENGTH> text{};
  u_versionToString(v, text.data());
  return text.data();
}

TEST(WindowsDeps, PrintsTheVersionsLinkedIn) {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::cout << "ICU " << icuVersion() << "\n"
            << "libcurl " << curl->version << " (" << (curl->ssl_version ? curl->ssl_version : "no TLS")
            << ", zlib " << (curl->libz_version ? curl->libz_version : "none") << ")\n"
            << "SQLite " << sqlite3_libversion() << "\n"
            << "libsodium " << sodium_version_string() << "\n"
            << "Brotli " << (BrotliDecoderVersion() >> 24) << "." << ((BrotliDecoderVersion() >> 12) & 0xfff)
            << "." << (BrotliDecoderVersion() & 0xfff) << "\n";
  EXPECT_FALSE(icuVersion().empty());
}

TEST(WindowsDeps, CurlUsesSchannelAndNoOpenSsl) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos) << info->ssl_version;
  EXPECT_EQ(std::string(info->ssl_version).find("OpenSSL"), std::string::npos) << info->ssl_version;
  EXPECT_TRUE(info->features & CURL_VERSION_SSL);
  EXPECT_NE(info->libz_version, nullptr);
}

TEST(WindowsDeps, CurlReportsARefusedConnection) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  ASSERT_TRUE(easy);
  // Port 1 on loopback: nothing listens there.
  curl_easy_setopt(easy.get(), CURLOPT_URL, "http://127.0.0.1:1/");
  curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  EXPECT_EQ(curl_easy_perform(easy.get()), CURLE_COULDNT_CONNECT);
  curl_global_cleanup();
}

TEST(WindowsDeps, IcuCarriesSpanishCollationNormalisationAndSantiago) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("es", "CL"), status));
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  // Spanish places ñ between n and o; the root order would not.
  EXPECT_EQ(collator->compare(icu::UnicodeString::fromUTF8("nube"), icu::UnicodeString::fromUTF8("ñandú"), status),
            UCOL_LESS);
  EXPECT_EQ(collator->compare(icu::UnicodeString::fromUTF8("ñandú"), icu::UnicodeString::fromUTF8("oso"), status),
            UCOL_LESS);

  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  std::string decomposed;
  nfd->normalize(icu::UnicodeString::fromUTF8("ñ"), status).toUTF8String(decomposed);
  EXPECT_EQ(decomposed, "n\xCC\x83");

  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone("America/Santiago"));
  icu::UnicodeString id;
  zone->getID(id);
  std::string idText;
  id.toUTF8String(idText);
  EXPECT_EQ(idText, "America/Santiago");
  EXPECT_EQ(zone->getRawOffset(), -4 * 3600 * 1000);
}

TEST(WindowsDeps, SqliteStoresTextInAFolderNamedWithEnye) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / std::filesystem::path(u8"tallix-año");
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "prueba.db";
  std::filesystem::remove(file);
  sqlite3* raw = nullptr;
  // SQLite takes UTF-8 file names and opens them as UTF-16 on Windows.
  const std::u8string name = file.u8string();
  ASSERT_EQ(sqlite3_open(reinterpret_cast<const char*>(name.c_str()), &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE t(v TEXT); INSERT INTO t VALUES('piña');", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT v FROM t", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))), "piña");
  sqlite3_finalize(stmt);
  db.reset();
  EXPECT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove_all(dir);
}

TEST(WindowsDeps, SodiumSignsAndRejectsATamperedMessage) {
  ASSERT_GE(sodium_init(), 0);
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  std::string message = "tallix-pos-0.1.31-x64.msi";
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       sk.data());
  EXPECT_EQ(crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), pk.data()),
            0);
  message[0] = 'T';
  EXPECT_NE(crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), pk.data()),
            0);
}

TEST(WindowsDeps, BrotliRoundTrips) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Boleta electrónica, café con leche, ñandú " + std::to_string(i) + "\n";
  std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()));
  size_t packedSize = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &packedSize, packed.data()));
  EXPECT_LT(packedSize, text.size() / 4);
  std::string unpacked(text.size(), '\0');
  size_t unpackedSize = unpacked.size();
  ASSERT_EQ(BrotliDecoderDecompress(packedSize, packed.data(), &unpackedSize,
                                    reinterpret_cast<uint8_t*>(unpacked.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  EXPECT_EQ(unpacked, text);
}

}  // namespace
