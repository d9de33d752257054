// Cuts a byte stream into lines as it arrives: each line with its line feed, the last one
// possibly without, and a line longer than max_line in pieces.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace dabori {

class LineSplitter {
 public:
  LineSplitter(std::function<void(std::string_view)> on_line, std::size_t max_line)
      : on_line_(std::move(on_line)), max_line_(max_line) {}

  void push(const char* data, std::size_t n) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] != '\n') continue;
      pending_.append(data + start, i + 1 - start);
      on_line_(pending_);
      pending_.clear();
      start = i + 1;
    }
    pending_.append(data + start, n - start);
    while (pending_.size() >= max_line_) {
      on_line_(std::string_view(pending_).substr(0, max_line_));
      pending_.erase(0, max_line_);
    }
  }

  void finish() {
    if (!pending_.empty()) on_line_(pending_);
    pending_.clear();
  }

 private:
  std::function<void(std::string_view)> on_line_;
  std::size_t max_line_;
  std::string pending_;
};

}  // namespace dabori
