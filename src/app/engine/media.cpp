/*
 * Sorts files into video, subtitle and audio by extension, and puts the tables behind those checks
 * into one JSON record, so that its readers and the checks here work from the same lists. It also
 * joins the subtitle tags into one argument and reads a language back from a subtitle's file name.
 */
#include "app/engine/media.h"

#include <algorithm>
#include <iterator>

#include "app/engine/mode.h"
#include "app/subtitle/subtitle.h"
#include "base/path_text.h"
#include "base/text.h"

namespace dabori {

namespace {

bool is_one_of(const std::string& text, const std::vector<std::string>& set) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

Json audio_extensions() {
  Json extensions = Json::array();
  for (const AudioFormatInfo& format : AUDIO_FORMATS) extensions.push_back(format.extension);
  return extensions;
}

}  // namespace

// Keeps the dot: "Clip.MKV" gives ".mkv", and a name without an extension gives an empty string.
// Table entries therefore match only in lower case with their dot.
std::string extension_of(const std::string& path) { return ascii_lower(to_utf8(from_utf8(path).extension())); }

bool is_video_file(const std::string& path) { return is_one_of(extension_of(path), VIDEO_EXTENSIONS); }

bool is_subtitle_file(const std::string& path) { return is_one_of(extension_of(path), SUBTITLE_EXTENSIONS); }

bool is_audio_file(const std::string& path) {
  const std::string extension = extension_of(path);
  return std::any_of(std::begin(AUDIO_FORMATS), std::end(AUDIO_FORMATS),
                     [&](const AudioFormatInfo& format) { return format.extension == extension; });
}

std::string subtitle_languages_arg() {
  std::string arg;
  for (const std::string& tag : SUBTITLE_ORDER) {
    if (!arg.empty()) arg += ',';
    arg += tag;
  }
  return arg;
}

// Only the first .srt file counts; without one the result is empty.
std::string subtitle_language(const std::vector<std::string>& files) {
  const auto srt = std::find_if(files.begin(), files.end(), [](const std::string& f) { return extension_of(f) == ".srt"; });
  if (srt == files.end()) return {};
  const std::string stem = to_utf8(from_utf8(*srt).stem());
  const std::string_view tag = split_language_tag(stem).tag;
  // Drops the region, so "en-US" becomes "en"; a tag without '-' stays whole.
  return ascii_lower(tag.substr(0, tag.find('-')));
}

Json media_record() {
  // An array of pairs keeps the order of the table.
  Json languages = Json::array();
  for (const LanguageName& language : LANGUAGE_NAMES) languages.push_back(Json{{"tag", language.tag}, {"name", language.name}});
  return Json{{"video", VIDEO_EXTENSIONS},
              {"subtitles", SUBTITLE_EXTENSIONS},
              {"languages", std::move(languages)},
              {"modes", modes_record()},
              {"audio", audio_extensions()},
              {"audio_formats", audio_formats_record()}};
}

}  // namespace dabori
