// The engine's tagged output lines: their tags, and the fields of the progress templates,
// named once for the command line that asks for them and the parser that reads them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace dabori::progress {

inline constexpr char SEP = '\x1f';

inline constexpr std::string_view DOWNLOAD_TAG = "@D@";
inline constexpr std::string_view POSTPROCESS_TAG = "@P@";
inline constexpr std::string_view FILE_TAG = "@F@";
inline constexpr std::string_view NAME_TAG = "@N@";

// A download line's pieces after its tag, in order. The title comes last: it may hold the
// separator itself.
enum class Download : std::size_t {
  status = 1, downloaded, total, total_estimate, speed, eta, fragment_index, fragment_count,
  playlist_index, entries, title,
};
inline constexpr std::array<std::string_view, 11> DOWNLOAD_FIELDS = {
    "%(progress.status)s",         "%(progress.downloaded_bytes)s", "%(progress.total_bytes)s",
    "%(progress.total_bytes_estimate)s", "%(progress.speed)s",      "%(progress.eta)s",
    "%(progress.fragment_index)s", "%(progress.fragment_count)s",   "%(info.playlist_index)s",
    "%(info.n_entries)s",          "%(info.title)s"};
static_assert(DOWNLOAD_FIELDS.size() == static_cast<std::size_t>(Download::title));

// A post-processing line's pieces after its tag.
enum class PostProcess : std::size_t { status = 1, postprocessor };
inline constexpr std::array<std::string_view, 2> POSTPROCESS_FIELDS = {"%(progress.status)s",
                                                                       "%(progress.postprocessor)s"};
static_assert(POSTPROCESS_FIELDS.size() == static_cast<std::size_t>(PostProcess::postprocessor));

// What a final-file line holds after its tag.
inline constexpr std::string_view FILE_FIELD = "%(filepath)s";

// What the engine names its output before it writes it: the chosen height, then the file
// name (which may itself hold the separator).
enum class Name : std::size_t { height = 1, filename };
inline constexpr std::array<std::string_view, 2> NAME_FIELDS = {"%(height)s", "%(filename)s"};
static_assert(NAME_FIELDS.size() == static_cast<std::size_t>(Name::filename));

template <class Field>
constexpr std::size_t at(Field field) {
  return static_cast<std::size_t>(field);
}

}  // namespace dabori::progress
