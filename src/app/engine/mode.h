// The download modes: what each one asks of the engine and the names it goes by; and the
// formats a sound-only download is saved in.
#pragma once

#include <string_view>

#include "base/json.h"

namespace dabori {

// `unknown` stands for a saved or requested value that names no mode: it wants nothing,
// so its job saves nothing and ends failed, as such a job always has.
enum class Mode { video, video_subs, subs, audio, unknown };

struct ModeWants {
  bool video = false;      // picture and sound in one file, within the quality cap
  bool subtitles = false;
  bool audio = false;      // the sound alone, in the chosen audio format
  bool operator==(const ModeWants&) const = default;
};

struct ModeInfo {
  Mode mode;
  std::string_view name;   // as settings and requests write it
  std::string_view label;  // the page's word for it
  ModeWants wants;
};

inline constexpr ModeInfo MODES[] = {
    {Mode::video, "video", "영상", {.video = true, .subtitles = false}},
    {Mode::video_subs, "video_subs", "영상+자막", {.video = true, .subtitles = true}},
    {Mode::subs, "subs", "자막만", {.video = false, .subtitles = true}},
    {Mode::audio, "audio", "소리만", {.audio = true}},
};

// A "mode" value: absent, null, a list or an object read as video, the default; any other
// value by its text, which names a mode or none.
Mode mode_of(const Json& value);
// The "mode" member of a request, the settings or a job's options.
inline Mode mode_in(const Json& options) { return mode_of(json_member(options, "mode")); }
ModeWants wants_of(Mode mode);
// The name as settings write it; the empty text for `unknown`.
std::string_view mode_name(Mode mode);
Json wants_record(ModeWants wants);
// The modes as the page lists them: name, label and what each wants.
Json modes_record();

// How the sound of a sound-only download is saved: M4A keeps AAC as it came, MP3 is always
// made by ffmpeg.
enum class AudioFormat { m4a, mp3 };

struct AudioFormatInfo {
  AudioFormat format;
  std::string_view name;       // as settings and requests write it, and the engine's --audio-format
  std::string_view label;      // the page's words for the choice
  std::string_view extension;  // of the saved file, dot included
  bool converts = false;       // always re-encoded, so never without ffmpeg
  std::string_view file_kind;  // what a saved file is, whether its sound was kept or converted
};

inline constexpr AudioFormatInfo AUDIO_FORMATS[] = {
    {AudioFormat::m4a, "m4a", "M4A (원본 그대로)", ".m4a", false, "M4A"},
    {AudioFormat::mp3, "mp3", "MP3", ".mp3", true, "MP3"},
};
// The MP3 bit rate in kbit/s.
inline constexpr int MP3_KBITS = 320;

// An "audio_format" value: any value that names no format reads as M4A, the default.
const AudioFormatInfo& audio_format_of(const Json& value);
inline const AudioFormatInfo& audio_format_in(const Json& options) {
  return audio_format_of(json_member(options, "audio_format"));
}
// The formats as the page lists them: name, label, the kind of file and whether it is always converted.
Json audio_formats_record();

}  // namespace dabori
