/*
 * Finds http and https links inside free text and reduces a link to a key that is equal for links
 * to the same video. Finding runs on a lower-case copy to locate schemes, while the links
 * themselves are cut from the original text, so path and id keep their case. The key is built by
 * splitting a link into scheme, host, path and query and trying those as a YouTube address first;
 * other links fall back to a lightly normalised form. The functions share no state.
 */
#include "app/engine/links.h"

#include <algorithm>

#include "base/text.h"

namespace dabori {

namespace {

constexpr std::size_t YOUTUBE_ID_LENGTH = 11;
constexpr std::string_view SCHEMES[] = {"https://", "http://"};

// Both schemes are in lower case, so the text passed in must be lowered first.
bool starts_with_scheme(std::string_view lower_rest) {
  return std::any_of(std::begin(SCHEMES), std::end(SCHEMES),
                     [&](std::string_view scheme) { return lower_rest.starts_with(scheme); });
}

// Blanks, controls, quotes and angle brackets never belong to a pasted link; neither does
// a comma (links are pasted as "A, B") nor any non-ASCII byte ("주소:https://…입니다").
bool ends_link(unsigned char c) {
  return c <= ' ' || c >= 0x7F || std::string_view("\"'<>`,").find(static_cast<char>(c)) != std::string_view::npos;
}

// The sentence's own punctuation after a link, and a closing bracket that the link did
// not open.
std::string_view without_trailing_punctuation(std::string_view link) {
  for (;;) {
    if (link.empty()) return link;
    const char last = link.back();
    if (std::string_view(".;:!?").find(last) != std::string_view::npos) {
      link.remove_suffix(1);
      continue;
    }
    const auto opener = std::string_view(")]}").find(last);
    if (opener != std::string_view::npos) {
      const char open = "([{"[opener];
      if (std::count(link.begin(), link.end(), open) < std::count(link.begin(), link.end(), last)) {
        link.remove_suffix(1);
        continue;
      }
    }
    return link;
  }
}

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_youtube_id(std::string_view text) {
  return text.size() == YOUTUBE_ID_LENGTH && std::all_of(text.begin(), text.end(), is_id_char);
}

// The value of one query parameter, or empty.
std::string_view query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The size check guards the index, and the '=' check keeps "vq=hd" from answering for "v". The
    // first match wins, its value is not percent-decoded, and "v=" looks the same as a missing
    // parameter.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// Expects the host in lower case already; an empty result means the link is no recognised video.
std::string youtube_id(std::string_view host, std::string_view path, std::string_view query) {
  if (host.starts_with("www.")) host.remove_prefix(4);
  else if (host.starts_with("m.")) host.remove_prefix(2);
  else if (host.starts_with("music.")) host.remove_prefix(6);
  std::string_view id;
  if (host == "youtu.be") {
    id = path.substr(1, path.find('/', 1) - 1);
  } else if (host == "youtube.com" || host == "youtube-nocookie.com") {
    if (path == "/watch") {
      id = query_value(query, "v");
    } else {
      for (std::string_view prefix : {"/shorts/", "/embed/", "/live/", "/v/"}) {
        if (path.starts_with(prefix)) {
          id = path.substr(prefix.size());
          id = id.substr(0, id.find('/'));
        }
      }
    }
  }
  return is_youtube_id(id) ? std::string(id) : std::string();
}

}  // namespace

std::vector<std::string> links_in_text(std::string_view text) {
  std::vector<std::string> links;
  const std::string lower = ascii_lower(text);
  std::size_t at = 0;
  while (at < lower.size()) {
    // A scheme that is absent gives npos, the largest value, so the minimum is the nearer one
    // found.
    const auto found = std::min(lower.find("http://", at), lower.find("https://", at));
    if (found == std::string::npos) break;
    std::size_t end = found;
    while (end < text.size() && !ends_link(static_cast<unsigned char>(text[end]))) {
      // "https://a…https://b" pasted without a gap: two links.
      if (end > found && starts_with_scheme(std::string_view(lower).substr(end))) break;
      ++end;
    }
    const std::string_view link = without_trailing_punctuation(text.substr(found, end - found));
    const auto scheme = link.find("://") + 3;
    if (link.size() > scheme) links.emplace_back(link);
    at = std::max(end, found + 1);
  }
  return links;
}

std::string video_key(std::string_view link) {
  link = link.substr(0, link.find('#'));
  const auto scheme_end = link.find("://");
  if (scheme_end == std::string_view::npos) return std::string(link);
  const std::size_t host_start = scheme_end + 3;
  const std::size_t host_end = std::min(link.find_first_of("/?", host_start), link.size());
  const std::string host = ascii_lower(link.substr(host_start, host_end - host_start));
  const std::string_view rest = link.substr(host_end);
  const std::string_view path = rest.substr(0, rest.find('?'));
  const auto question = rest.find('?');
  // Without the npos check, question + 1 would wrap to 0 and the whole path would pass as the
  // query.
  const std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  if (const std::string id = youtube_id(host, path, query); !id.empty()) return "youtube:" + id;
  return ascii_lower(link.substr(0, host_start)) + host + std::string(rest);
}

}  // namespace dabori
