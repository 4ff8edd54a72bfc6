// Order statistics of repeated measurements.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// The value at quantile q (0 to 1) by the nearest-rank rule; 0 for no samples.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

inline double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// One figure for the table: "RESULT key median min max unit", read by ./benchmark.
inline void report(const std::string& key, const std::vector<double>& runs, const char* unit) {
  if (runs.empty()) {
    std::printf("RESULT %s nan nan nan %s\n", key.c_str(), unit);
  } else {
    std::printf("RESULT %s %.6g %.6g %.6g %s\n", key.c_str(), median(runs),
                *std::min_element(runs.begin(), runs.end()), *std::max_element(runs.begin(), runs.end()),
                unit);
  }
  std::fflush(stdout);
}

}  // namespace bench
