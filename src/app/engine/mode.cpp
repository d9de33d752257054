/*
 * Looks up modes and audio formats in the constant tables by exact name, and turns the same tables
 * into JSON lists; input that matches no row gets a fallback instead of an error.
 */
#include "app/engine/mode.h"

namespace dabori {

namespace {

const ModeInfo* info_of(Mode mode) {
  for (const ModeInfo& info : MODES)
    if (info.mode == mode) return &info;
  // Mode::unknown has no row, so callers must handle null.
  return nullptr;
}

}  // namespace

Mode mode_of(const Json& value) {
  const std::string text = json_text(value, "video");
  for (const ModeInfo& info : MODES)
    if (info.name == text) return info.mode;
  // An absent value has already become "video" above; text such as "Video" matches no row and ends
  // here.
  return Mode::unknown;
}

ModeWants wants_of(Mode mode) {
  const ModeInfo* info = info_of(mode);
  return info ? info->wants : ModeWants{};
}

std::string_view mode_name(Mode mode) {
  const ModeInfo* info = info_of(mode);
  return info ? info->name : std::string_view();
}

Json wants_record(ModeWants wants) {
  return Json{{"video", wants.video}, {"subtitles", wants.subtitles}, {"audio", wants.audio}};
}

Json modes_record() {
  Json modes = Json::array();
  for (const ModeInfo& info : MODES)
    modes.push_back(Json{{"name", info.name}, {"label", info.label}, {"wants", wants_record(info.wants)}});
  return modes;
}

const AudioFormatInfo& audio_format_of(const Json& value) {
  const std::string text = json_text(value);
  for (const AudioFormatInfo& info : AUDIO_FORMATS)
    if (info.name == text) return info;
  // The default is whichever row comes first, so reordering AUDIO_FORMATS would change it from
  // M4A.
  return AUDIO_FORMATS[0];
}

Json audio_formats_record() {
  Json formats = Json::array();
  for (const AudioFormatInfo& info : AUDIO_FORMATS) formats.push_back(Json{{"name", info.name}, {"label", info.label}, {"file_kind", info.file_kind}, {"converts", info.converts}});
  return formats;
}

}  // namespace dabori
