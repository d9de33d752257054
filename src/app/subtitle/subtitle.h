// SRT subtitles turned into flowing paragraphs of plain text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dabori {

inline constexpr double PARA_GAP = 2.0;
inline constexpr std::size_t PARA_MAX = 320;

// An entry is a text line, or std::nullopt for a paragraph break.
using TextEntry = std::optional<std::string>;

double _secs(std::string_view hours, std::string_view minutes, std::string_view seconds,
             std::string_view fraction);
std::string _flow(const std::vector<TextEntry>& entries);
std::string srt_to_text(const std::filesystem::path& path);
// A text file as UTF-8: a leading byte-order mark skipped, bad bytes as U+FFFD, every
// line end (CR LF or a lone CR) a line feed. Nothing when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);
std::optional<std::filesystem::path> write_sub_text(const std::filesystem::path& path);

// A subtitle file's stem split at its trailing language tag: "Title.en-US" is "Title" in
// "en-US". A stem that is a tag alone, such as "ko" or ".ko", keeps its whole name as the
// title; a stem without a tag has an empty one.
struct TaggedStem {
  std::string_view title;
  std::string_view tag;
};
TaggedStem split_language_tag(std::string_view stem);
// Two or three Latin letters, at most one part of two to eight letters or digits, at
// most "-orig": ko, en-US, zh-Hans, ko-orig, en-US-orig.
bool is_language_tag(std::string_view text);

// HTML character references decoded as the HTML standard does in text.
std::string decode_html_references(std::string_view text);

}  // namespace dabori
