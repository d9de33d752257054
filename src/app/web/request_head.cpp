/*
 * Reads an HTTP request in two layers: a view over the head's text that looks up fields on demand,
 * and a reader that gathers bytes until one request is whole. Each batch of bytes is scanned for
 * the blank line; the head found then fixes the body's size, and what lies past that size is set
 * aside to start the connection's next reader. The listener keeps a connection only if the framing
 * check and the head's own wishes both allow it.
 */
#include "app/web/request_head.h"

#include <algorithm>
#include <climits>

#include "base/text.h"

namespace dabori {

namespace {

bool same_name(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

std::string_view trim_field_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view RawHead::method() const { return head_.substr(0, head_.find_first_of(" \r\n")); }

// Calls f(name, value) for each "name: value" line after the request line. A line that
// does not end in CR LF is skipped, as the HTTP library skips it.
template <class F>
void RawHead::for_each_field(F&& f) const {
  // `start` rests on the line feed that ended the previous line, so the first step skips the
  // request line. The visitor returns true to stop early.
  std::size_t start = head_.find('\n');
  while (start != std::string_view::npos && start + 1 < head_.size()) {
    ++start;
    const std::size_t end = head_.find('\n', start);
    if (end == std::string_view::npos) return;
    std::string_view line = head_.substr(start, end - start);
    start = end;
    if (!line.ends_with('\r')) continue;
    line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (f(line.substr(0, colon), trim_field_blanks(line.substr(colon + 1)))) return;
  }
}

// The first field of that name wins, in any letter case. The view returned points into the head's
// text, so it must not outlive those bytes.
std::optional<std::string_view> RawHead::field(std::string_view name) const {
  std::optional<std::string_view> found;
  for_each_field([&](std::string_view key, std::string_view value) {
    if (!same_name(key, name)) return false;
    found = value;
    return true;
  });
  return found;
}

std::size_t RawHead::count(std::string_view name) const {
  std::size_t n = 0;
  for_each_field([&](std::string_view key, std::string_view) {
    n += same_name(key, name);
    // Never stops the walk, so repeated fields are all counted.
    return false;
  });
  return n;
}

namespace {

// A Content-Length value as a number, saturated; nothing when it is empty or no number.
std::optional<unsigned long long> length_of(std::string_view digits) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Twelve digits always fit, so the conversion below cannot overflow. Leading zeros count as
  // digits too: thirteen of them saturate.
  if (digits.size() > 12) return ULLONG_MAX;
  return std::stoull(std::string(digits));
}

}  // namespace

bool asks_to_stay_open(const RawHead& head) {
  const std::string_view text = head.text();
  const std::string_view request_line = text.substr(0, text.find("\r\n"));
  if (!request_line.ends_with(" HTTP/1.1")) return false;
  const std::string connection = ascii_lower(head.field("Connection").value_or(""));
  return connection.find("close") == std::string::npos;
}

// A missing or empty field gives 0; one that is no plain number, or exceeds `max_body`, gives -1.
long long readable_body_length(const RawHead& head, std::size_t max_body) {
  const std::optional<std::string_view> field = head.field("Content-Length");
  if (!field || field->empty()) return 0;
  const std::optional<unsigned long long> n = length_of(*field);
  return n && *n <= max_body ? static_cast<long long>(*n) : -1;
}

// Tells an oversized length from a malformed one: "12x" gives -1 above but false here.
bool announces_larger_body(const RawHead& head, std::size_t max_body) {
  const std::optional<unsigned long long> n = length_of(head.field("Content-Length").value_or(""));
  return n && *n > max_body;
}

RequestReader::Status RequestReader::take(std::string_view bytes) {
  // Bytes offered after the end are not stored, so the caller must stop reading once the status
  // changes.
  if (status_ != Status::more) return status_;
  const std::size_t from = bytes_.size();
  if (head_size_ == 0) {
    bytes_.append(bytes);
    status_ = scan_head(from);
    // `more` also comes back when the head has just been found; only `head_size_` tells the two
    // apart.
    if (status_ != Status::more || head_size_ == 0) return status_;
    body_size_ = wanted_body();
    if (bytes_.size() > head_size_ + body_size_) {
      // Must be copied out before the resize cuts it off.
      rest_.assign(bytes_, head_size_ + body_size_);
      bytes_.resize(head_size_ + body_size_);
    }
    bytes_.reserve(head_size_ + body_size_);  // one block for the whole body
  } else {
    // Cannot wrap, since the status is still `more`. With a head of 100, a body of 50 and 120
    // bytes held, 30 are missing; of 40 arriving, 10 go to `rest_`.
    const std::size_t missing = head_size_ + body_size_ - bytes_.size();
    bytes_.append(bytes.substr(0, missing));
    if (bytes.size() > missing) rest_.assign(bytes.substr(missing));
  }
  if (bytes_.size() >= head_size_ + body_size_) status_ = Status::complete;
  return status_;
}

// False when the head announces a body that was not read, such as a GET with Content-Length 5:
// those 5 bytes would otherwise be taken for the next request.
bool RequestReader::framed() const {
  const RawHead fields(head());
  return status_ == Status::complete && !fields.field("Transfer-Encoding") &&
         readable_body_length(fields, max_body_) == static_cast<long long>(body_size_);
}

RequestReader RequestReader::next() const {
  RequestReader reader(max_body_);
  // The new reader may be complete or too large at once, so its status needs checking before any
  // wait for the socket.
  if (!rest_.empty()) reader.take(rest_);
  return reader;
}

// Looks for the blank line from `from` on, counting lines and bytes against the limits.
RequestReader::Status RequestReader::scan_head(std::size_t from) {
  for (std::size_t at = bytes_.find('\n', from); at != std::string::npos; at = bytes_.find('\n', at + 1)) {
    // `line_start_` lasts between calls, so a blank line whose CR and LF come in separate reads is
    // still recognised.
    const std::string_view line = std::string_view(bytes_).substr(line_start_, at + 1 - line_start_);
    line_start_ = at + 1;
    if (line == "\r\n") {
      if (at + 1 > MAX_HEAD_BYTES) return Status::too_large;
      head_size_ = at + 1;
      return Status::more;
    }
    if (++lines_ > MAX_HEADER_LINES + 1) return Status::too_large;  // the request line is no header
  }
  return bytes_.size() > MAX_HEAD_BYTES ? Status::too_large : Status::more;
}

// Only a POST body of a readable length is read; any other is never looked at.
std::size_t RequestReader::wanted_body() const {
  const RawHead fields(head());
  if (fields.method() != "POST" || fields.field("Transfer-Encoding")) return 0;
  const long long length = readable_body_length(fields, max_body_);
  // An unreadable length also becomes 0, so the request completes with its head alone.
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace dabori
