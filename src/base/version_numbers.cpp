#include "base/version_numbers.h"

#include <algorithm>
#include <climits>

namespace dabori {

std::vector<long long> ver_tuple(std::string_view text) {
  std::vector<long long> numbers;
  bool in_run = false;
  for (char c : text) {
    if (c < '0' || c > '9') {
      in_run = false;
      continue;
    }
    if (!in_run) numbers.push_back(0);
    in_run = true;
    long long& n = numbers.back();
    const int digit = c - '0';
    n = n > (LLONG_MAX - digit) / 10 ? LLONG_MAX : n * 10 + digit;
  }
  return numbers;
}

bool ver_lt(std::string_view a, std::string_view b) {
  const std::vector<long long> x = ver_tuple(a), y = ver_tuple(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const long long p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q;
  }
  return false;
}

}  // namespace dabori
