// A request as its bytes arrive: where its head ends, whether it stays within the limits,
// how much body follows, and the head's fields as sent. The HTTP library percent-decodes
// header values, so every check that guards the server reads them here instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dabori {

inline constexpr std::size_t MAX_HEAD_BYTES = 64u << 10;
inline constexpr std::size_t MAX_HEADER_LINES = 100;

// The fields of a complete head, looked up by name without regard to case.
class RawHead {
 public:
  explicit RawHead(std::string_view head) : head_(head) {}

  std::string_view method() const;
  // The value of the first field of that name with the blanks around it removed.
  std::optional<std::string_view> field(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  std::string_view text() const { return head_; }

 private:
  template <class F>
  void for_each_field(F&& f) const;
  std::string_view head_;
};

// An HTTP/1.1 request that does not ask for the connection to close after its reply. An
// HTTP/1.0 client gets its connection closed, as that version does by default.
bool asks_to_stay_open(const RawHead& head);

// Content-Length as a whole number in 0..max_body: 0 when absent or empty, -1 when it is
// no such number.
long long readable_body_length(const RawHead& head, std::size_t max_body);
// True when Content-Length is a whole number above max_body.
bool announces_larger_body(const RawHead& head, std::size_t max_body);

// Gathers one request's bytes until its head and the body it announces are in.
class RequestReader {
 public:
  enum class Status { more, complete, too_large };

  explicit RequestReader(std::size_t max_body) : max_body_(max_body) {}

  // Takes newly arrived bytes; past `complete` or `too_large` nothing more is taken.
  Status take(std::string_view bytes);
  Status status() const { return status_; }
  const std::string& bytes() const { return bytes_; }
  std::string_view head() const { return std::string_view(bytes_).substr(0, head_size_); }
  // The body bytes that the request is to hold once whole; 0 until its head is in.
  std::size_t body_size() const { return body_size_; }
  // True when the request's bytes end where its head says: no body left unread, none of
  // unknown length. Only then can the next request of the connection be told apart.
  bool framed() const;
  // A reader for the next request of the same connection, with the bytes of it that came
  // along with this one.
  RequestReader next() const;

 private:
  Status scan_head(std::size_t from);
  std::size_t wanted_body() const;

  std::size_t max_body_;
  std::string bytes_;
  std::string rest_;  // bytes past the whole request: the start of the next one
  std::size_t head_size_ = 0;  // up to and with the blank line, once it came
  std::size_t body_size_ = 0;
  std::size_t line_start_ = 0;
  std::size_t lines_ = 0;
  Status status_ = Status::more;
};

}  // namespace dabori
