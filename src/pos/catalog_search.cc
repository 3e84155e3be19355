#include "pos/catalog_search.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>

namespace tallix::pos {

namespace {

bool isWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool startsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.compare(0, p.size(), p) == 0; }

bool contains(std::string_view s, std::string_view p) {
  if (p.empty()) return true;
  return memmem(s.data(), s.size(), p.data(), p.size()) != nullptr;
}

// Words are handed over by a callback so the index can keep them as offsets.
struct Token {
  std::string_view text;
  bool longToken;  // 4 characters or more
};

std::vector<Token> tokensOf(const std::vector<std::string_view>& tokens) {
  std::vector<Token> out;
  out.reserve(tokens.size());
  for (auto t : tokens) out.push_back({t, charCount(t) >= 4});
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
  auto tokens = tokensOf(splitWhiteSpace(q));
  return scoreWith(n, b, [&](auto&& f) { eachWordOf(n, f); }, q, tokens);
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

void CatalogSearchIndex::rebuild(const std::vector<CatalogProduct>& products) {
  if (products.size() == entries_.size()) {
    bool same = true;
    for (size_t i = 0; same && i < products.size(); ++i) {
      const auto& p = products[i];
      const auto& e = entries_[i];
      // An absent code and an empty one search alike.
      same = e.name == p.name && e.barcode == p.barcode.value_or(std::string()) && e.categoryId == p.categoryId;
    }
    if (same) return;
  }

  entries_.clear();
  names_.clear();
  codes_.clear();
  words_.clear();
  nameStarts_.clear();
  codeStarts_.clear();
  entries_.resize(products.size());
  nameStarts_.reserve(products.size());
  codeStarts_.reserve(products.size());

  for (size_t i = 0; i < products.size(); ++i) {
    const auto& p = products[i];
    auto& e = entries_[i];
    e.name = p.name;
    e.barcode = p.barcode.value_or(std::string());
    e.categoryId = p.categoryId;

    std::string n = normalizeSearchText(p.name);
    e.nameBegin = static_cast<uint32_t>(names_.size());
    nameStarts_.push_back(e.nameBegin);
    names_ += n;
    e.nameEnd = static_cast<uint32_t>(names_.size());
    names_.push_back('\n');
    e.wordsBegin = static_cast<uint32_t>(words_.size());
    eachWordOf(n, [&](std::string_view w) {
      uint32_t off = e.nameBegin + static_cast<uint32_t>(w.data() - n.data());
      words_.emplace_back(off, off + static_cast<uint32_t>(w.size()));
      return true;
    });
    e.wordsEnd = static_cast<uint32_t>(words_.size());

    std::string b = p.barcode ? normalizeSearchText(*p.barcode) : std::string();
    e.codeBegin = static_cast<uint32_t>(codes_.size());
    codeStarts_.push_back(e.codeBegin);
    codes_ += b;
    e.codeEnd = static_cast<uint32_t>(codes_.size());
    codes_.push_back('\n');
  }

  // Spanish order of the names as a dense rank: equal names share a rank, so
  // the catalog order still breaks their ties.
  SpanishCollator collator;
  std::unordered_map<std::string_view, std::string> keys;
  keys.reserve(products.size());
  std::vector<const std::string*> keyOf(products.size());
  for (size_t i = 0; i < products.size(); ++i) {
    auto [it, fresh] = keys.try_emplace(entries_[i].name);
    if (fresh) it->second = collator.sortKey(entries_[i].name);
    keyOf[i] = &it->second;
  }
  std::vector<uint32_t> order(products.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return *keyOf[a] < *keyOf[b]; });
  uint32_t rank = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && *keyOf[order[k]] != *keyOf[order[k - 1]]) ++rank;
    entries_[order[k]].rank = rank;
  }
}

void CatalogSearchIndex::candidates(std::string_view token, std::vector<uint32_t>& out) const {
  // Every rule that lets a token match needs it inside the name or the code.
  auto scan = [&](const std::string& buf, const std::vector<uint32_t>& starts, bool names, std::vector<uint32_t>& hits) {
    const char* base = buf.data();
    size_t pos = 0;
    size_t from = 0;
    while (pos < buf.size()) {
      const void* hit = memmem(base + pos, buf.size() - pos, token.data(), token.size());
      if (!hit) break;
      uint32_t off = static_cast<uint32_t>(static_cast<const char*>(hit) - base);
      auto it = std::upper_bound(starts.begin() + from, starts.end(), off);
      uint32_t idx = static_cast<uint32_t>(it - starts.begin()) - 1;
      hits.push_back(idx);
      from = idx + 1;
      pos = (names ? entries_[idx].nameEnd : entries_[idx].codeEnd) + 1;
    }
  };
  std::vector<uint32_t> byName, byCode;
  scan(names_, nameStarts_, true, byName);
  scan(codes_, codeStarts_, false, byCode);
  out.clear();
  out.reserve(byName.size() + byCode.size());
  std::set_union(byName.begin(), byName.end(), byCode.begin(), byCode.end(), std::back_inserter(out));
}

std::vector<size_t> CatalogSearchIndex::search(std::string_view query, const std::optional<std::string>& categoryId) const {
  std::string q = normalizeSearchText(query);
  auto tokens = splitWhiteSpace(q);
  std::vector<size_t> result;
  if (tokens.empty()) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (!categoryId || (entries_[i].categoryId && *entries_[i].categoryId == *categoryId)) result.push_back(i);
    }
    return result;
  }

  std::string_view driver = *std::max_element(tokens.begin(), tokens.end(),
                                              [](auto a, auto b) { return a.size() < b.size(); });
  std::vector<uint32_t> cand;
  candidates(driver, cand);
  const auto scored = tokensOf(tokens);

  struct Hit {
    int score;
    uint32_t rank;
    uint32_t index;
  };
  std::vector<Hit> hits;
  hits.reserve(cand.size());
  for (uint32_t i : cand) {
    const Entry& e = entries_[i];
    if (categoryId && !(e.categoryId && *e.categoryId == *categoryId)) continue;
    auto score = scoreWith(
        nameOf(e), codeOf(e),
        [&](auto&& f) {
          for (uint32_t w = e.wordsBegin; w < e.wordsEnd; ++w) {
            if (!f(std::string_view(names_).substr(words_[w].first, words_[w].second - words_[w].first))) return;
          }
        },
        q, scored);
    if (score) hits.push_back({*score, e.rank, i});
  }
  result.reserve(hits.size());
  // One integer per hit sorts much faster than a three-field comparison; the
  // fields fit unless a query has dozens of tokens or the catalog 4M products.
  constexpr uint64_t kField = 1u << 22;
  const bool packable = entries_.size() < kField &&
                        std::all_of(hits.begin(), hits.end(), [](const Hit& h) { return h.score >= 0 && h.score < 1 << 19; });
  if (packable) {
    std::vector<uint64_t> keys;
    keys.reserve(hits.size());
    for (const auto& h : hits)
      keys.push_back((static_cast<uint64_t>((1 << 19) - 1 - h.score) << 44) | (static_cast<uint64_t>(h.rank) << 22) | h.index);
    std::sort(keys.begin(), keys.end());
    for (uint64_t k : keys) result.push_back(static_cast<size_t>(k & (kField - 1)));
    return result;
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.index < b.index;
  });
  for (const auto& h : hits) result.push_back(h.index);
  return result;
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
    auto s = scoreWith(n, b, [&](auto&& f) { eachWordOf(n, f); }, q, tokens);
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
