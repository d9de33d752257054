// Character references in text content, decoded the way an HTML parser does: named
// references by longest match (the legacy names need no ';'), decimal and hexadecimal
// references with the standard's replacements for code points a document may not hold.
#include <algorithm>
#include <optional>

#include "app/subtitle/html_entities.h"
#include "app/subtitle/subtitle.h"

namespace dabori {
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr char32_t LAST_CODE_POINT = 0x10FFFF;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Null, surrogates and numbers past Unicode become U+FFFD; C1 controls are read as
// windows-1252, as documents labelled Latin-1 usually meant. Other code points stay.
char32_t numeric_replacement(char32_t number) {
  if (number == 0 || number > LAST_CODE_POINT) return REPLACEMENT_CHARACTER;
  if (number >= 0xD800 && number <= 0xDFFF) return REPLACEMENT_CHARACTER;
  if (number >= 0x80 && number <= 0x9F) return C1_REPLACEMENTS[number - 0x80];
  return number;
}

std::size_t longest_name_length() {
  static const std::size_t longest = [] {
    std::size_t n = 0;
    for (std::size_t i = 0; i < NAMED_REFERENCE_COUNT; ++i)
      n = std::max(n, NAMED_REFERENCES[i].name.size());
    return n;
  }();
  return longest;
}

const char* named_value(std::string_view name) {
  const NamedReference* first = NAMED_REFERENCES;
  const NamedReference* last = NAMED_REFERENCES + NAMED_REFERENCE_COUNT;
  const NamedReference* hit = std::lower_bound(
      first, last, name, [](const NamedReference& ref, std::string_view key) { return ref.name < key; });
  return hit != last && hit->name == name ? hit->value : nullptr;
}

struct Decoded {
  std::string text;
  std::size_t end;  // index just past the reference
};

// `pos` is just past "&#". Without a digit nothing is consumed.
std::optional<Decoded> numeric_reference(std::string_view text, std::size_t pos) {
  const bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
  std::size_t end = hex ? pos + 1 : pos;
  const std::size_t digits_start = end;
  char32_t number = 0;
  for (int d; end < text.size() && (d = digit_value(text[end], hex)) >= 0; ++end) {
    // Past Unicode the exact value no longer matters; stopping there avoids overflow.
    if (number <= LAST_CODE_POINT) number = number * (hex ? 16 : 10) + static_cast<char32_t>(d);
  }
  if (end == digits_start) return std::nullopt;
  if (end < text.size() && text[end] == ';') ++end;
  Decoded decoded{{}, end};
  append_utf8(decoded.text, numeric_replacement(number));
  return decoded;
}

// `pos` is just past "&". The longest name in the table that the text begins with wins,
// so "&notit;" gives "¬it;" by the legacy name "not".
std::optional<Decoded> named_reference(std::string_view text, std::size_t pos) {
  std::size_t run_end = pos;
  while (run_end < text.size() && run_end - pos < longest_name_length() && is_ascii_alnum(text[run_end]))
    ++run_end;
  if (run_end < text.size() && text[run_end] == ';') {
    if (const char* value = named_value(text.substr(pos, run_end + 1 - pos))) return Decoded{value, run_end + 1};
  }
  for (std::size_t end = run_end; end > pos; --end) {
    if (const char* value = named_value(text.substr(pos, end - pos))) return Decoded{value, end};
  }
  return std::nullopt;
}

}  // namespace

std::string decode_html_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, amp - pos));
    pos = amp + 1;
    std::optional<Decoded> decoded;
    if (pos < text.size() && text[pos] == '#')
      decoded = numeric_reference(text, pos + 1);
    else if (pos < text.size() && is_ascii_alnum(text[pos]))
      decoded = named_reference(text, pos);
    if (decoded) {
      out += decoded->text;
      pos = decoded->end;
    } else {
      out += '&';  // not a reference: the characters after it are ordinary text
    }
  }
  return out;
}

}  // namespace dabori
