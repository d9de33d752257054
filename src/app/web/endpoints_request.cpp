#include <algorithm>
#include <array>
#include <stdexcept>

#include "app/web/endpoints.h"

namespace dabori::endpoints {

namespace {

// Unicode's White_Space beyond ASCII: a link pasted from a chat or a document may carry
// a no-break or an ideographic space at its ends.
constexpr std::array<char32_t, 18> WIDE_SPACES = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002,
                                                  0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                                  0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F};

bool is_space(char32_t c) {
  if (c == ' ' || (c >= '\t' && c <= '\r') || c == 0x3000) return true;
  return std::find(WIDE_SPACES.begin(), WIDE_SPACES.end(), c) != WIDE_SPACES.end();
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the well-formed sequence text[begin, end); anything else reads as
// U+FFFD, which is no space.
char32_t code_point(std::string_view text, std::size_t begin, std::size_t end) {
  const auto lead = static_cast<unsigned char>(text[begin]);
  const std::size_t length = end - begin;
  const std::size_t expected = lead < 0x80   ? 1
                               : lead < 0xC0 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF8 ? 4
                                             : 0;
  if (expected != length) return 0xFFFD;
  if (length == 1) return lead;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = begin + 1; i < end; ++i) value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  constexpr char32_t SHORTEST[] = {0, 0, 0x80, 0x800, 0x10000};
  return value < SHORTEST[length] ? 0xFFFD : value;  // an overlong form is no character
}

std::size_t next_boundary(std::string_view text, std::size_t pos) {
  ++pos;
  while (pos < text.size() && is_continuation(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

std::size_t previous_boundary(std::string_view text, std::size_t pos) {
  --pos;
  while (pos > 0 && is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
  return pos;
}

}  // namespace

Reply ok_reply(const Json& fields) {
  Json body{{"ok", true}};
  for (const auto& [key, value] : fields.items()) body[key] = value;
  return Reply{200, std::move(body)};
}

Reply error_reply(int status, std::string_view message) {
  return Reply{status, Json{{"ok", false}, {"error", message}}};
}

std::string trim_space(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size()) {
    const std::size_t next = next_boundary(text, first);
    if (!is_space(code_point(text, first, next))) break;
    first = next;
  }
  std::size_t last = text.size();
  while (last > first) {
    const std::size_t previous = previous_boundary(text, last);
    if (!is_space(code_point(text, previous, last))) break;
    last = previous;
  }
  return std::string(text.substr(first, last - first));
}

std::string text_or_empty(const Json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be a text, not " + it->type_name());
  return it->get<std::string>();
}

std::optional<Reply> refuse_settings(const Json& body) {
  if (const auto it = body.find("outdir"); it != body.end() && it->is_string()) {
    const std::string& folder = it->get_ref<const std::string&>();
    if (has_control_char(folder)) return error_reply(400, BAD_FOLDER);
    if (!folder.empty() && !from_utf8(folder).is_absolute()) return error_reply(400, RELATIVE_FOLDER);
  }
  if (const auto it = body.find("cookies"); it != body.end() && it->is_string()) {
    if (has_control_char(it->get_ref<const std::string&>())) return error_reply(400, BAD_BROWSER);
  }
  return std::nullopt;
}

std::string job_id(const Json& body) {
  const auto it = body.find("id");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace dabori::endpoints
