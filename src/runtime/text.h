#pragma once
// Unicode text services: search normalisation and Spanish collation (ICU).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallix {

// Trimmed, lower case, canonically decomposed, combining marks removed:
// "  Ñandú " -> "nandu".
std::string normalizeSearchText(std::string_view text);

// Unicode white space as the view's scripts count it (trim and token splits).
bool isWhiteSpaceCodePoint(char32_t c);
std::string trimText(std::string_view text);

// Lower case of the ASCII letters only: for hosts, schemes, header names and
// the fixed markers compared in messages.
std::string asciiLower(std::string_view text);
// Splits at runs of white space, empty pieces dropped.
std::vector<std::string_view> splitWhiteSpace(std::string_view text);
// Length in characters (code points) of UTF-8 text.
size_t charCount(std::string_view text);
// The first n characters of UTF-8 text; the last n characters.
std::string_view firstChars(std::string_view text, size_t n);
std::string_view lastChars(std::string_view text, size_t n);
// The ASCII digits of the text, at most maxDigits of them: "12a34b5" -> "12345".
std::string keepDigits(std::string_view text, size_t maxDigits = std::string::npos);
// Full Unicode upper and lower case (root locale).
std::string upperCase(std::string_view text);
std::string lowerCase(std::string_view text);

// Spanish ("es") collation. Default strength orders ñ after n and lets accents
// and case only break ties; secondary strength ignores case but not accents.
// One collator per thread of use: ICU collators are not shared across threads.
class SpanishCollator {
 public:
  enum class Strength { Default, Secondary };
  explicit SpanishCollator(Strength strength = Strength::Default);
  ~SpanishCollator();
  SpanishCollator(const SpanishCollator&) = delete;
  SpanishCollator& operator=(const SpanishCollator&) = delete;

  // <0, 0, >0
  int compare(std::string_view a, std::string_view b) const;
  // Byte strings that compare (memcmp order) as the texts collate.
  std::string sortKey(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Case-insensitive, accent-sensitive Spanish equality: "Casa Matriz" equals
// "CASA MATRIZ", "Almacen" differs from "Almacén".
bool spanishEqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tallix
