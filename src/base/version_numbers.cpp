/*
 * Splits a version at its dots, turns each piece into a number that saturates, and compares two
 * versions number by number until the first difference decides.
 */
#include "base/version_numbers.h"

#include <algorithm>
#include <climits>

#include "base/text.h"

namespace dabori {

namespace {

long long component(std::string_view piece) {
  while (!piece.empty() && is_ascii_blank(piece.front())) piece.remove_prefix(1);
  bool negative = false;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  long long magnitude = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    // Tests before multiplying, so nothing overflows: for the digit 7 the limit is
    // 922337203685477580, which still gives exactly LLONG_MAX. A saturated value is above every
    // limit and stays put.
    magnitude = magnitude > (LLONG_MAX - digit) / 10 ? LLONG_MAX : magnitude * 10 + digit;
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace

std::vector<long long> ver_tuple(std::string_view text) {
  text = trim_blanks(text);
  std::vector<long long> parts;
  // The piece after the last dot is pushed before returning, so the result is never empty: ""
  // gives 0 and "1..2" gives 1, 0, 2.
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(component(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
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
