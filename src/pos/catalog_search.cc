#include "pos/catalog_search.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <numeric>
#include <unordered_map>

namespace tallix::pos {

namespace {

bool isWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool startsWith(std::string_view s, std::string_view p) {
  // The first byte first: most texts differ there, and a call is dearer.
  return s.size() >= p.size() && (p.empty() || (s[0] == p[0] && std::memcmp(s.data(), p.data(), p.size()) == 0));
}

// Names and codes are short: a plain look for the first byte beats setting
// up a general substring search for each.
bool contains(std::string_view s, std::string_view p) {
  if (p.empty()) return true;
  if (s.size() < p.size()) return false;
  const char first = p[0];
  const size_t last = s.size() - p.size();
  for (size_t i = 0; i <= last; ++i)
    if (s[i] == first && std::memcmp(s.data() + i + 1, p.data() + 1, p.size() - 1) == 0) return true;
  return false;
}

// A query token and what scoring asks of it again and again.
struct Token {
  std::string_view text;
  bool longToken;  // 4 characters or more
  bool wordy;      // letters and digits only: the only tokens a word can start with
};

std::vector<Token> tokensOf(const std::vector<std::string_view>& tokens) {
  std::vector<Token> out;
  out.reserve(tokens.size());
  for (auto t : tokens) out.push_back({t, charCount(t) >= 4, std::all_of(t.begin(), t.end(), isWordChar)});
  return out;
}

template <class ForEachWord>
std::optional<int> scoreWith(std::string_view n, std::string_view b, ForEachWord&& forEachWord, std::string_view q,
                             const std::vector<Token>& tokens) {
  if (q.empty()) return 0;
  int total = 0;
  for (const Token& token : tokens) {
    const std::string_view t = token.text;
    const bool longToken = token.longToken;
    int best = 0;
    if (!b.empty()) {
      if (b == t) best = 1000;
      else if (startsWith(b, t)) best = 750;
      else if (longToken && contains(b, t)) best = 180;
    }
    if (best < 1000) {
      if (n == t) best = 1000;
      else if (n.size() > t.size() && startsWith(n, t) && n[t.size()] == ' ') best = std::max(best, 920);
      else if (startsWith(n, t)) best = std::max(best, 880);
    }
    if (best < 860) {
      int words = 0;
      forEachWord([&](std::string_view w) {
        if (w == t) words = 860;
        else if (words < 720 && startsWith(w, t)) words = 720;
        return words < 860;
      });
      best = std::max(best, words);
    }
    if (best == 0) {
      if (longToken && contains(n, t)) best = 120;
      else return std::nullopt;
    }
    total += best;
  }
  if (n == q) total += 400;
  else if (startsWith(n, q)) total += 80;
  return total;
}

template <class F>
void eachWordOf(std::string_view n, F&& f) {
  size_t i = 0;
  while (i < n.size()) {
    while (i < n.size() && !isWordChar(n[i])) ++i;
    size_t s = i;
    while (i < n.size() && isWordChar(n[i])) ++i;
    if (i > s && !f(n.substr(s, i - s))) return;
  }
}

// The same rule worked out from where the token occurs, for the index: a
// token's value depends only on whether it starts the code, occurs in it,
// starts the name, and whether an occurrence in the name starts a word (a
// word can only start with a token of word characters) or also ends one.
// One pass over each text instead of a comparison per word and group.
int tokenValue(std::string_view n, std::string_view b, const Token& token) {
  const std::string_view t = token.text;
  int best = 0;
  if (!b.empty()) {
    if (startsWith(b, t)) {
      if (b.size() == t.size()) return 1000;
      best = 750;
    } else if (token.longToken && contains(b, t)) {
      best = 180;
    }
  }
  if (n.size() < t.size()) return best;
  const char first = t[0];
  const size_t last = n.size() - t.size();
  for (size_t p = 0; p <= last; ++p) {
    if (n[p] != first || std::memcmp(n.data() + p + 1, t.data() + 1, t.size() - 1) != 0) continue;
    if (p == 0) {
      if (n.size() == t.size()) return 1000;
      best = std::max(best, n[t.size()] == ' ' ? 920 : 880);
    }
    if (token.wordy && (p == 0 || !isWordChar(n[p - 1]))) {
      const size_t end = p + t.size();
      best = std::max(best, end == n.size() || !isWordChar(n[end]) ? 860 : 720);
    }
    if (best >= 880) return best;
    if (token.longToken) best = std::max(best, 120);
  }
  return best;
}

std::optional<int> scoreFast(std::string_view n, std::string_view b, std::string_view q,
                             const std::vector<Token>& tokens) {
  if (q.empty()) return 0;
  int total = 0;
  for (const Token& token : tokens) {
    const int value = tokenValue(n, b, token);
    if (value == 0) return std::nullopt;
    total += value;
  }
  if (n.size() == q.size() && startsWith(n, q)) total += 400;
  else if (startsWith(n, q)) total += 80;
  return total;
}

// The rule over a normalised name and code, its words found as it goes.
std::optional<int> scoreText(std::string_view n, std::string_view b, std::string_view q,
                             const std::vector<Token>& tokens) {
  return scoreWith(n, b, [&](auto&& f) { eachWordOf(n, f); }, q, tokens);
}

std::string trimAscii(std::string_view s) { return trimText(s); }

}  // namespace

std::vector<std::string_view> nameWords(std::string_view n) {
  std::vector<std::string_view> out;
  eachWordOf(n, [&](std::string_view w) {
    out.push_back(w);
    return true;
  });
  return out;
}

std::optional<int> scoreNormalized(std::string_view name, std::string_view barcode,
                                   const std::vector<std::string_view>& words, std::string_view query,
                                   const std::vector<std::string_view>& tokens) {
  return scoreWith(
      name, barcode,
      [&](auto&& f) {
        for (auto w : words) {
          if (!f(w)) return;
        }
      },
      query, tokensOf(tokens));
}

std::optional<int> scoreProduct(const CatalogProduct& product, std::string_view query) {
  std::string q = normalizeSearchText(query);
  std::string n = normalizeSearchText(product.name);
  std::string b = product.barcode ? normalizeSearchText(*product.barcode) : std::string();
  return scoreText(n, b, q, tokensOf(splitWhiteSpace(q)));
}

bool productInCategory(const CatalogProduct& product, const std::optional<std::string>& categoryId) {
  return !categoryId || (product.categoryId && *product.categoryId == *categoryId);
}

std::optional<size_t> findByBarcodeIndex(const std::vector<CatalogProduct>& products, std::string_view code) {
  std::string c = trimAscii(code);
  if (c.empty()) return std::nullopt;
  for (size_t i = 0; i < products.size(); ++i) {
    if (products[i].barcode && *products[i].barcode == c) return i;
  }
  return std::nullopt;
}

std::optional<CatalogProduct> findByBarcode(const std::vector<CatalogProduct>& products, std::string_view code) {
  auto i = findByBarcodeIndex(products, code);
  if (!i) return std::nullopt;
  return products[*i];
}

bool looksLikeBarcode(std::string_view text) {
  std::string t = trimText(text);
  if (t.size() < 8 || t.size() > 18) return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ------------------------------------------------------------------ index

namespace {

// A prefix of up to three bytes as one number.
constexpr size_t kKeyBytes = 3;
uint32_t keyOf(std::string_view t) {
  uint32_t k = static_cast<uint32_t>(t.size()) << 24;
  for (size_t i = 0; i < t.size(); ++i) k |= static_cast<uint32_t>(static_cast<unsigned char>(t[i])) << (8 * i);
  return k;
}

// More products changed than this and the index is built anew.
constexpr size_t kPatchLimit = 64;

// The searched text of a product as given; an absent code and an empty one search alike.
uint64_t fingerprintOf(const CatalogProduct& p) {
  const uint64_t n = std::hash<std::string_view>{}(p.name);
  const uint64_t b = p.barcode ? std::hash<std::string_view>{}(*p.barcode) : std::hash<std::string_view>{}({});
  return n ^ (b + 0x9e3779b97f4a7c15ULL + (n << 6) + (n >> 2));
}

}  // namespace

void CatalogSearchIndex::rebuild(const std::vector<CatalogProduct>& products) {
  if (products.size() >= entries_.size() && !entries_.empty() && patch(products)) return;

  entries_.assign(products.size(), Entry{});
  categoryIds_.clear();
  categoryCodes_.clear();
  layoutText(products, std::vector<bool>(products.size(), true));
  rankAll(products);
  buildPostings();
  buildPieces();
}

uint32_t CatalogSearchIndex::categoryCode(const std::optional<std::string>& categoryId) {
  if (!categoryId) return 0;
  auto [it, fresh] = categoryCodes_.try_emplace(*categoryId, static_cast<uint32_t>(categoryIds_.size() + 1));
  if (fresh) categoryIds_.push_back(*categoryId);
  return it->second;
}

std::optional<uint32_t> CatalogSearchIndex::filterOf(const std::optional<std::string>& categoryId) const {
  if (!categoryId) return std::nullopt;
  auto it = categoryCodes_.find(*categoryId);
  return it == categoryCodes_.end() ? UINT32_MAX : it->second;
}

// Lays out the normalised texts again, reusing those of products that are
// not `fresh`; entries past the old end are new.
void CatalogSearchIndex::layoutText(const std::vector<CatalogProduct>& products, const std::vector<bool>& fresh) {
  Text text;
  text.reserve(text_.size() + 64);
  fingerprints_.resize(products.size());
  for (size_t i = 0; i < products.size(); ++i) {
    auto& e = entries_[i];
    const uint32_t begin = static_cast<uint32_t>(text.size());
    if (fresh[i]) {
      const auto& p = products[i];
      fingerprints_[i] = fingerprintOf(p);
      e.category = categoryCode(p.categoryId);
      text += normalizeSearchText(p.name);
      e.nameEnd = static_cast<uint32_t>(text.size());
      if (p.barcode) text += normalizeSearchText(*p.barcode);
    } else {
      const uint32_t nameBytes = e.nameEnd - e.textBegin;
      text.append(text_, e.textBegin, e.codeEnd - e.textBegin);
      e.nameEnd = begin + nameBytes;
    }
    e.textBegin = begin;
    e.codeEnd = static_cast<uint32_t>(text.size());
  }
  text_ = std::move(text);
}

void CatalogSearchIndex::rankAll(const std::vector<CatalogProduct>& products) {
  // Spanish order of the names as a dense rank: equal names share a rank, so
  // the catalog order still breaks their ties.
  SpanishCollator collator;
  const size_t n = entries_.size();
  std::unordered_map<std::string_view, std::string> keys;
  keys.reserve(n);
  std::vector<const std::string*> keyOfEntry(n);
  for (size_t i = 0; i < n; ++i) {
    auto [it, fresh] = keys.try_emplace(products[i].name);
    if (fresh) it->second = collator.sortKey(products[i].name);
    keyOfEntry[i] = &it->second;
  }
  order_.resize(n);
  std::iota(order_.begin(), order_.end(), 0u);
  std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) { return *keyOfEntry[a] < *keyOfEntry[b]; });
  uint32_t rank = 0;
  for (size_t k = 0; k < order_.size(); ++k) {
    if (k > 0 && *keyOfEntry[order_[k]] != *keyOfEntry[order_[k - 1]]) ++rank;
    entries_[order_[k]].rank = rank;
  }
  rankLimit_ = n == 0 ? 0 : rank + 1;
}

// Gives product i (not in order_) its rank among the others: the rank of an
// equal name, else a new one between its neighbours.
void CatalogSearchIndex::placeRank(uint32_t i, const SpanishCollator& collator,
                                   const std::vector<CatalogProduct>& products) {
  const std::string& name = products[i].name;
  auto at = std::partition_point(order_.begin(), order_.end(),
                                 [&](uint32_t j) { return collator.compare(products[j].name, name) < 0; });
  if (at != order_.end() && collator.compare(products[*at].name, name) == 0) {
    entries_[i].rank = entries_[*at].rank;
  } else {
    const uint32_t rank = at == order_.end() ? rankLimit_ : entries_[*at].rank;
    for (auto& e : entries_)
      if (e.rank >= rank) ++e.rank;
    entries_[i].rank = rank;
    ++rankLimit_;
  }
  auto pos = std::lower_bound(order_.begin(), order_.end(), i, [&](uint32_t a, uint32_t b) {
    return entries_[a].rank != entries_[b].rank ? entries_[a].rank < entries_[b].rank : a < b;
  });
  order_.insert(pos, i);
}

// Updates the index in place when only a few products changed or were
// appended; false when a full build is the better deal.
bool CatalogSearchIndex::patch(const std::vector<CatalogProduct>& products) {
  const size_t before = entries_.size();
  std::vector<uint32_t> changed;
  for (size_t i = 0; i < products.size(); ++i) {
    bool same = false;
    if (i < before) {
      const auto& p = products[i];
      const auto& e = entries_[i];
      const auto category = filterOf(p.categoryId);
      same = fingerprints_[i] == fingerprintOf(p) && e.category == category.value_or(0);
    }
    if (!same) {
      changed.push_back(static_cast<uint32_t>(i));
      if (changed.size() > kPatchLimit) return false;
    }
  }
  if (changed.empty()) return true;
  if (rankLimit_ + changed.size() >= (1u << 22)) return false;

  for (uint32_t i : changed) {
    if (i >= before) continue;
    removePosting(i);
    order_.erase(std::find(order_.begin(), order_.end(), i));
  }
  entries_.resize(products.size());
  std::vector<bool> fresh(products.size(), false);
  for (uint32_t i : changed) fresh[i] = true;
  layoutText(products, fresh);
  SpanishCollator collator;
  for (uint32_t i : changed) placeRank(i, collator, products);
  for (uint32_t i : changed) insertPosting(i);
  return true;
}

// The distinct prefixes of up to three bytes of the code, the name and each
// word: every short token product i matches starts one of them.
std::vector<uint32_t> CatalogSearchIndex::keysOf(uint32_t i) const {
  const Entry& e = entries_[i];
  std::vector<uint32_t> keys;
  auto add = [&](std::string_view s) {
    for (size_t len = 1; len <= std::min(kKeyBytes, s.size()); ++len) {
      if (s[len - 1] == ' ') break;  // a token never holds a space
      keys.push_back(keyOf(s.substr(0, len)));
    }
  };
  add(codeOf(e));
  add(nameOf(e));
  eachWordOf(nameOf(e), [&](std::string_view w) {
    add(w);
    return true;
  });
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The score of product i for a query that is exactly this one short token.
int CatalogSearchIndex::shortScore(uint32_t i, std::string_view token) const {
  const Entry& e = entries_[i];
  const std::vector<Token> tokens = tokensOf({token});
  return scoreFast(nameOf(e), codeOf(e), token, tokens).value_or(0);
}

namespace {

// A token never holds white space, so no piece with some is ever looked up.
bool isSpaceByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

uint32_t pieceKey(const char* p) {
  return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16;
}

// Keeps in `acc` (ascending) what `list` (ascending) also holds.
void intersectInto(std::vector<uint32_t>& acc, const std::vector<uint32_t>& list) {
  size_t kept = 0;
  auto at = list.begin();
  const bool jump = list.size() > 8 * acc.size();
  for (uint32_t x : acc) {
    if (jump) at = std::lower_bound(at, list.end(), x);
    else
      while (at != list.end() && *at < x) ++at;
    if (at == list.end()) break;
    if (*at == x) acc[kept++] = x;
  }
  acc.resize(kept);
}

std::string keyText(uint32_t key) {
  std::string t(key >> 24, '\0');
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>((key >> (8 * i)) & 0xFF);
  return t;
}
}  // namespace

// The distinct 3-byte pieces of the name and the code of product i.
void CatalogSearchIndex::piecesOf(uint32_t i, std::vector<uint32_t>& out) const {
  const Entry& e = entries_[i];
  out.clear();
  auto add = [&](std::string_view s) {
    for (size_t k = 0; k + 3 <= s.size(); ++k) {
      if (isSpaceByte(s[k + 2])) {
        k += 2;
        continue;
      }
      if (!isSpaceByte(s[k]) && !isSpaceByte(s[k + 1])) out.push_back(pieceKey(s.data() + k));
    }
  };
  add(nameOf(e));
  add(codeOf(e));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

void CatalogSearchIndex::buildPieces() {
  // Counted first so every list is allocated once at its size.
  std::unordered_map<uint32_t, uint32_t> counts;
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    piecesOf(i, keys);
    for (uint32_t key : keys) ++counts[key];
  }
  pieces_.clear();
  pieces_.reserve(counts.size());
  for (const auto& [key, count] : counts) pieces_[key].reserve(count);
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    piecesOf(i, keys);
    for (uint32_t key : keys) pieces_.find(key)->second.push_back(i);
  }
}

void CatalogSearchIndex::buildPostings() {
  // Visited in name order, each list comes out by rank and catalog order;
  // a stable sort by score then keeps that order within a score.
  std::unordered_map<uint32_t, std::vector<uint64_t>> lists;
  for (uint32_t k = 0; k < order_.size(); ++k) {
    const uint32_t i = order_[k];
    for (uint32_t key : keysOf(i)) {
      const auto score = static_cast<uint64_t>(shortScore(i, keyText(key)));
      lists[key].push_back(((0xFFFFu - score) << 32) | k);
    }
  }
  postings_.clear();
  postings_.reserve(lists.size());
  categoryHits_.clear();
  std::vector<uint32_t> perCategory(categoryIds_.size() + 1, 0);
  for (auto& [key, list] : lists) {
    std::sort(list.begin(), list.end());
    auto& out = postings_[key];
    out.reserve(list.size());
    for (uint64_t v : list) {
      const uint32_t i = order_[static_cast<uint32_t>(v)];
      out.push_back(i);
      ++perCategory[entries_[i].category];
    }
    std::vector<uint64_t>().swap(list);
    for (uint32_t c = 1; c < perCategory.size(); ++c)
      if (perCategory[c] != 0) categoryHits_.emplace(categoryKey(key, c), std::exchange(perCategory[c], 0));
    perCategory[0] = 0;
  }
}

void CatalogSearchIndex::removePosting(uint32_t i) {
  const uint32_t category = entries_[i].category;
  for (uint32_t key : keysOf(i)) {
    auto it = postings_.find(key);
    if (it == postings_.end()) continue;
    auto& list = it->second;
    list.erase(std::find(list.begin(), list.end(), i));
    if (list.empty()) postings_.erase(it);
    if (category != 0) {
      auto hits = categoryHits_.find(categoryKey(key, category));
      if (hits != categoryHits_.end() && --hits->second == 0) categoryHits_.erase(hits);
    }
  }
  std::vector<uint32_t> keys;
  piecesOf(i, keys);
  for (uint32_t key : keys) {
    auto it = pieces_.find(key);
    if (it == pieces_.end()) continue;
    auto& list = it->second;
    auto at = std::lower_bound(list.begin(), list.end(), i);
    if (at != list.end() && *at == i) list.erase(at);
    if (list.empty()) pieces_.erase(it);
  }
}

void CatalogSearchIndex::insertPosting(uint32_t i) {
  for (uint32_t key : keysOf(i)) {
    const std::string t = keyText(key);
    const int score = shortScore(i, t);
    auto& list = postings_[key];
    auto pos = std::partition_point(list.begin(), list.end(), [&](uint32_t j) {
      const int sj = shortScore(j, t);
      if (sj != score) return sj > score;
      if (entries_[j].rank != entries_[i].rank) return entries_[j].rank < entries_[i].rank;
      return j < i;
    });
    list.insert(pos, i);
    if (entries_[i].category != 0) ++categoryHits_[categoryKey(key, entries_[i].category)];
  }
  std::vector<uint32_t> keys;
  piecesOf(i, keys);
  for (uint32_t key : keys) {
    auto& list = pieces_[key];
    list.insert(std::lower_bound(list.begin(), list.end(), i), i);
  }
}

const std::vector<uint32_t>* CatalogSearchIndex::postingOf(std::string_view token) const {
  auto it = postings_.find(keyOf(token));
  return it == postings_.end() ? nullptr : &it->second;
}

size_t CatalogSearchIndex::memoryBytes() const {
  size_t bytes = entries_.capacity() * sizeof(Entry) + text_.capacity() + fingerprints_.capacity() * 8 +
                 order_.capacity() * 4;
  for (const auto& c : categoryIds_) bytes += 2 * (sizeof(c) + (c.capacity() > 15 ? c.capacity() + 1 : 0)) + 16;
  bytes += postings_.bucket_count() * sizeof(void*);
  for (const auto& [key, list] : postings_) bytes += 32 + sizeof(list) + list.capacity() * 4;
  bytes += categoryHits_.bucket_count() * sizeof(void*) + categoryHits_.size() * 32;
  bytes += pieces_.bucket_count() * sizeof(void*);
  for (const auto& [key, list] : pieces_) bytes += 32 + sizeof(list) + list.capacity() * 4;
  return bytes;
}

// The products a query of several tokens, or of a longer one, may find: those
// in the ranked list of each short token (exactly its matches) that hold every
// 3-byte piece of every token (a token only matches a name or a code it
// occurs in), in catalog order. False when none can match.
bool CatalogSearchIndex::candidates(const std::vector<std::string_view>& tokens, std::vector<uint32_t>& out) const {
  const std::vector<uint32_t>* shortest = nullptr;
  std::vector<const std::vector<uint32_t>*> lists;
  for (auto t : tokens) {
    if (t.size() <= kKeyBytes) {
      const auto* list = postingOf(t);
      if (!list) return false;
      if (!shortest || list->size() < shortest->size()) shortest = list;
    }
    for (size_t k = 0; k + 3 <= t.size(); ++k) {
      auto it = pieces_.find(pieceKey(t.data() + k));
      if (it == pieces_.end()) return false;
      lists.push_back(&it->second);
    }
  }
  std::sort(lists.begin(), lists.end(), [](auto* a, auto* b) { return a->size() != b->size() ? a->size() < b->size() : a < b; });
  lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
  // Start from the smallest list, in catalog order, and keep what all the
  // others hold too.
  size_t next = 0;
  if (shortest && (lists.empty() || shortest->size() < lists.front()->size())) {
    out.assign(shortest->begin(), shortest->end());
    std::sort(out.begin(), out.end());
  } else {
    out = *lists.front();
    next = 1;
  }
  for (; next < lists.size() && !out.empty(); ++next) intersectInto(out, *lists[next]);
  return true;
}

std::vector<size_t> CatalogSearchIndex::search(std::string_view query, const std::optional<std::string>& categoryId) const {
  return searchPage(query, categoryId, 0, SIZE_MAX).rows;
}

CatalogSearchIndex::Page CatalogSearchIndex::searchPage(std::string_view query,
                                                        const std::optional<std::string>& categoryId, size_t offset,
                                                        size_t limit) const {
  std::string q = normalizeSearchText(query);
  auto tokens = splitWhiteSpace(q);
  Page page;
  const auto filter = filterOf(categoryId);
  auto take = [&](size_t i) {
    if (page.total >= offset && page.rows.size() < limit) page.rows.push_back(i);
    ++page.total;
  };
  if (tokens.empty()) {
    if (!categoryId) {
      page.total = entries_.size();
      for (size_t i = offset; i < entries_.size() && page.rows.size() < limit; ++i) page.rows.push_back(i);
      return page;
    }
    for (size_t i = 0; i < entries_.size(); ++i)
      if (inCategory(entries_[i], filter)) take(i);
    return page;
  }

  // One short token: its list is already ranked.
  if (tokens.size() == 1 && tokens[0].size() == q.size() && q.size() <= kKeyBytes) {
    const auto* list = postingOf(q);
    if (!list) return page;
    if (!categoryId) {
      page.total = list->size();
      for (size_t k = offset; k < list->size() && page.rows.size() < limit; ++k) page.rows.push_back((*list)[k]);
      return page;
    }
    // The count is kept per category; the rows are the first of the list
    // that are in it.
    auto hits = categoryHits_.find(categoryKey(keyOf(q), *filter));
    page.total = hits == categoryHits_.end() ? 0 : hits->second;
    size_t seen = 0;
    for (auto it = list->begin(); it != list->end() && seen < page.total && page.rows.size() < limit; ++it) {
      if (entries_[*it].category != *filter) continue;
      if (seen >= offset) page.rows.push_back(*it);
      ++seen;
    }
    return page;
  }

  std::vector<uint32_t> cand;
  if (!candidates(tokens, cand)) return page;
  const auto scored = tokensOf(tokens);

  struct Hit {
    int score;
    uint32_t rank;
    uint32_t index;
  };
  std::vector<Hit> hits;
  hits.reserve(cand.size());
  // Candidates come in catalog order; what the next ones read is asked for
  // ahead, so the memory waits overlap.
  constexpr size_t kAhead = 8;
  for (size_t k = 0; k < cand.size(); ++k) {
    if (k + 2 * kAhead < cand.size()) __builtin_prefetch(&entries_[cand[k + 2 * kAhead]]);
    if (k + kAhead < cand.size()) {
      const Entry& next = entries_[cand[k + kAhead]];
      __builtin_prefetch(text_.data() + next.textBegin);
      __builtin_prefetch(text_.data() + next.codeEnd);
    }
    const uint32_t i = cand[k];
    const Entry& e = entries_[i];
    if (!inCategory(e, filter)) continue;
    if (auto score = scoreFast(nameOf(e), codeOf(e), q, scored)) hits.push_back({*score, e.rank, i});
  }
  page.total = hits.size();
  if (offset >= hits.size()) return page;
  const size_t end = limit >= hits.size() - offset ? hits.size() : offset + limit;
  page.rows.reserve(end - offset);
  // One integer per hit sorts much faster than a three-field comparison; the
  // fields fit unless a query has dozens of tokens or the catalog 4M products.
  // Only the rows asked for are put in order.
  constexpr uint64_t kField = 1u << 22;
  const bool packable = entries_.size() < kField && rankLimit_ < kField &&
                        std::all_of(hits.begin(), hits.end(), [](const Hit& h) { return h.score >= 0 && h.score < 1 << 19; });
  if (packable) {
    std::vector<uint64_t> keys;
    keys.reserve(hits.size());
    for (const auto& h : hits)
      keys.push_back((static_cast<uint64_t>((1 << 19) - 1 - h.score) << 44) | (static_cast<uint64_t>(h.rank) << 22) | h.index);
    if (end < keys.size()) std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(end), keys.end());
    std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(end));
    for (size_t k = offset; k < end; ++k) page.rows.push_back(static_cast<size_t>(keys[k] & (kField - 1)));
    return page;
  }
  auto before = [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.index < b.index;
  };
  if (end < hits.size()) std::nth_element(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(end), hits.end(), before);
  std::sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(end), before);
  for (size_t k = offset; k < end; ++k) page.rows.push_back(hits[k].index);
  return page;
}

std::vector<CatalogProduct> searchCatalog(const std::vector<CatalogProduct>& products, std::string_view query,
                                          const std::optional<std::string>& categoryId) {
  std::string q = normalizeSearchText(query);
  auto tokens = tokensOf(splitWhiteSpace(q));
  std::vector<CatalogProduct> out;
  if (tokens.empty()) {
    for (const auto& p : products) {
      if (productInCategory(p, categoryId)) out.push_back(p);
    }
    return out;
  }
  struct Hit {
    int score;
    size_t index;
  };
  std::vector<Hit> hits;
  for (size_t i = 0; i < products.size(); ++i) {
    const auto& p = products[i];
    if (!productInCategory(p, categoryId)) continue;
    std::string n = normalizeSearchText(p.name);
    std::string b = p.barcode ? normalizeSearchText(*p.barcode) : std::string();
    auto s = scoreText(n, b, q, tokens);
    if (s) hits.push_back({*s, i});
  }
  SpanishCollator collator;
  std::stable_sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return collator.compare(products[a.index].name, products[b.index].name) < 0;
  });
  out.reserve(hits.size());
  for (const auto& h : hits) out.push_back(products[h.index]);
  return out;
}

}  // namespace tallix::pos
