// The kinds of files a job leaves and the subtitle languages it asks for: one table for
// the command line, the reconciliation, the job record and the page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace dabori {

inline const std::vector<std::string> VIDEO_EXTENSIONS = {".avi", ".mkv", ".mov", ".mp4", ".webm"};
inline const std::vector<std::string> SUBTITLE_EXTENSIONS = {".ass", ".srt", ".vtt"};
// Asked of the engine in this order; of several subtitles fetched, the first one here is kept.
inline const std::vector<std::string> SUBTITLE_ORDER = {"ko", "ko-orig", "ko-KR", "en", "en-orig", "en-US", "en-GB"};

struct LanguageName {
  std::string_view tag;  // a primary language tag, lower case
  std::string_view name;
};
inline constexpr LanguageName LANGUAGE_NAMES[] = {
    {"ko", "한국어"},   {"en", "영어"},     {"ja", "일본어"},   {"zh", "중국어"},
    {"es", "스페인어"}, {"fr", "프랑스어"}, {"de", "독일어"},
};

// The lower-cased extension of a listed file, dot included.
std::string extension_of(const std::string& path);
bool is_video_file(const std::string& path);
bool is_subtitle_file(const std::string& path);
// A file of one of the audio formats.
bool is_audio_file(const std::string& path);
// The engine's --sub-langs value.
std::string subtitle_languages_arg();
// The primary language, lower case, that the name of the first SRT among the files
// carries: "제목.en-US.srt" gives "en"; empty without one.
std::string subtitle_language(const std::vector<std::string>& files);
// The table as the page reads it, with the modes and the audio formats.
Json media_record();

}  // namespace dabori
