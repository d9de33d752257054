// Small readers shared by the engine's own sources; not part of the module's interface.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "app/settings/settings.h"

namespace dabori::engine_detail {

// Options are read leniently: a key of any JSON type, or a record that is not an object,
// never throws.
inline std::string opt_text(const Json& opts, std::string_view key, std::string_view fallback) {
  if (!opts.is_object()) return std::string(fallback);
  auto it = opts.find(key);
  return it == opts.end() ? std::string(fallback) : json_text(*it, fallback);
}

// (video wanted, subtitles wanted) for the "mode" of the options.
inline std::pair<bool, bool> mode_wants(const Json& opts) {
  const std::string mode = opt_text(opts, "mode", "video");
  if (mode == "video") return {true, false};
  if (mode == "video_subs") return {true, true};
  if (mode == "subs") return {false, true};
  return {false, false};
}

inline fs::path outdir_of(const Json& opts) {
  const std::string text = opt_text(opts, "outdir", "");
  return text.empty() ? default_outdir() : from_utf8(text);
}

inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Code points of UTF-8 text: every byte that does not continue a sequence.
inline std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace dabori::engine_detail
