#pragma once
// How much of a server answer each call reads. A broken server or proxy can
// stream without end; past its limit a call stops reading and fails, so the
// till neither waits for nor keeps what no call can legitimately carry.
#include <cstddef>
#include <string>

namespace tallix::core {

// One record or a write's answer: a sale answer mirrors the sale sent, and the
// platform refuses request bodies above 1 MiB.
inline constexpr std::size_t kRecordAnswerBytes = std::size_t{1} << 20;
// A list of records: 90 days of a busy till's sales (about 20 000 of a few
// lines each), a week of expenses, the active orders, categories, branches.
inline constexpr std::size_t kListAnswerBytes = std::size_t{16} << 20;
// A branch's whole product list, which comes as one answer: the till is built
// to sell from a million products, some 265 bytes each as the platform sends
// them, and this leaves room for half as many again.
inline constexpr std::size_t kCatalogAnswerBytes = std::size_t{384} << 20;

// The limit of a call by its method and path (query included).
std::size_t answerLimit(const std::string& method, const std::string& path);

}  // namespace tallix::core
