#pragma once
// Latency samples and the one-line report each benchmark prints: the
// distribution, the reference beside it and the ratio, and the goal.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tallix::bench {

// A figure of this process's /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when absent.
inline long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return 0;
}

struct Samples {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  double at(double q) const {
    if (ms.empty()) return 0;
    auto s = ms;
    std::sort(s.begin(), s.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(s.size() - 1) + 0.5);
    return s[std::min(i, s.size() - 1)];
  }
  double p50() const { return at(0.50); }
  double p99() const { return at(0.99); }
};

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double ms() const { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count(); }

 private:
  std::chrono::steady_clock::time_point start_;
};

// "<figure>  p50 .. p99 .. (n)  | reference p50 .. p99 ..  | ratio p50 ..x p99 ..x | goal .."
inline void report(const std::string& figure, const Samples& ours, const Samples* reference, const std::string& goal) {
  std::printf("%-58s p50 %9.3f ms  p99 %9.3f ms (n=%zu)", figure.c_str(), ours.p50(), ours.p99(), ours.ms.size());
  if (reference && !reference->ms.empty()) {
    std::printf("  | reference p50 %9.3f ms  p99 %9.3f ms (n=%zu)  | ratio p50 %7.1fx  p99 %7.1fx", reference->p50(),
                reference->p99(), reference->ms.size(), reference->p50() / std::max(ours.p50(), 1e-6),
                reference->p99() / std::max(ours.p99(), 1e-6));
  }
  std::printf("  | goal: %s\n", goal.c_str());
  std::fflush(stdout);
}

inline void note(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace tallix::bench
