/*
 * Provides text helpers over UTF-8 for trimming, splitting, counting, case, search and Spanish
 * ordering. Trimming and splitting decode whole code points, while counting and cutting just look
 * for the bytes that start a character. Case mapping, search normalisation and collation hand the
 * text to ICU. Functions that return a string_view point into the caller's text, which has to
 * outlive the result.
 */
#include "runtime/text.h"

#include <stdexcept>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tallix {

namespace {

bool isAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Decodes one code point; malformed bytes count as U+FFFD of one byte.
char32_t decodeAt(std::string_view s, size_t& i) {
  UChar32 c;
  // U8_NEXT works on 32-bit signed indices, so texts must stay below 2 GiB. It moves idx past what
  // it read and leaves c negative for malformed input.
  int32_t idx = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(idx);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

}  // namespace

// The set matches ECMAScript's white space: U+FEFF counts, while U+0085 and the zero-width space
// U+200B do not.
bool isWhiteSpaceCodePoint(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string keepDigits(std::string_view text, size_t maxDigits) {
  std::string out;
  for (char c : text) {
    if (out.size() >= maxDigits) break;
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

// The end moves past each character that is not white space, so inner blanks survive: " a b "
// gives begin 1 and end 4, hence "a b".
std::string trimText(std::string_view text) {
  size_t begin = 0, end = 0, i = 0;
  bool seen = false;
  while (i < text.size()) {
    size_t at = i;
    char32_t c = decodeAt(text, i);
    if (!isWhiteSpaceCodePoint(c)) {
      if (!seen) begin = at, seen = true;
      end = i;
    }
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::vector<std::string_view> splitWhiteSpace(std::string_view text) {
  std::vector<std::string_view> out;
  // npos in start means that no piece is open, which is how runs of blanks yield no empty pieces.
  // In " ab  c" a piece opens at 1 and closes at 3, the second blank does nothing, and "c" is
  // added after the loop.
  size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    size_t at = i;
    char32_t c = decodeAt(text, i);
    if (isWhiteSpaceCodePoint(c)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

size_t charCount(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the form 10xxxxxx; counting the others counts characters, so "Ñu" is
    // three bytes but 2.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string_view firstChars(std::string_view text, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls on the first byte of character n + 1, so a multibyte sequence is not split.
      // For "Ñandú" and n = 1 it falls at byte 2.
      if (seen == n) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

std::string_view lastChars(std::string_view text, size_t n) {
  size_t total = charCount(text);
  if (total <= n) return text;
  // "Ñandú" has 5 characters, so the last 2 start after skipping 3 and give "dú".
  size_t skip = total - n, seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == skip) return text.substr(i);
      ++seen;
    }
  }
  // Reached when n is 0: skip then equals the total and no character starts there.
  return {};
}

std::string upperCase(std::string_view text) {
  std::string out;
  // The root locale keeps the result independent of the machine's language, such as Turkish rules
  // for i. Full mapping can lengthen the text: "ß" becomes "SS".
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string lowerCase(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string normalizeSearchText(std::string_view text) {
  std::string trimmed = trimText(text);
  if (isAscii(trimmed)) {
    // No decomposition or marks in ASCII; lower case is the whole job.
    for (auto& c : trimmed) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return trimmed;
  }
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it is not deleted here.
  static const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || nfd == nullptr) throw std::runtime_error("ICU NFD unavailable");
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  // Lower case comes before decomposition because it can itself produce marks: "İ" becomes i plus
  // a combining dot, which the loop below then removes.
  u.toLower(icu::Locale::getRoot());
  icu::UnicodeString d = nfd->normalize(u, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFD failed");
  icu::UnicodeString kept;
  for (int32_t i = 0; i < d.length();) {
    UChar32 c = d.char32At(i);
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) kept.append(c);
    // Characters outside the basic plane take two UTF-16 units, so the step depends on the
    // character.
    i += U16_LENGTH(c);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

struct SpanishCollator::Impl {
  std::unique_ptr<icu::Collator> collator;
};

SpanishCollator::SpanishCollator(Strength strength) : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  impl_->collator.reset(icu::Collator::createInstance(icu::Locale("es"), status));
  if (U_FAILURE(status) || !impl_->collator) throw std::runtime_error("ICU Spanish collator unavailable");
  if (strength == Strength::Secondary) impl_->collator->setStrength(icu::Collator::SECONDARY);
}

SpanishCollator::~SpanishCollator() = default;

int SpanishCollator::compare(std::string_view a, std::string_view b) const {
  UErrorCode status = U_ZERO_ERROR;
  auto r = impl_->collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  // If ICU fails, byte order still gives an answer; its size may exceed 1, so callers should test
  // the sign.
  if (U_FAILURE(status)) return a.compare(b);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

std::string SpanishCollator::sortKey(std::string_view text) const {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  uint8_t buf[256];
  int32_t n = impl_->collator->getSortKey(u, buf, sizeof buf);
  // getSortKey returns the length it needs, including a final zero byte, even when the buffer is
  // too small. Up to 256 bytes the key is already here, and a longer one takes a second call with
  // exact room.
  if (n <= static_cast<int32_t>(sizeof buf)) return std::string(reinterpret_cast<char*>(buf), n > 0 ? n - 1 : 0);
  std::string key(static_cast<size_t>(n), '\0');
  impl_->collator->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), n);
  key.resize(n - 1);  // drop the terminating zero byte
  return key;
}

bool spanishEqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Loading a collator is costly, so each thread builds its own on first use and keeps it.
  thread_local SpanishCollator collator(SpanishCollator::Strength::Secondary);
  return collator.compare(a, b) == 0;
}

}  // namespace tallix
