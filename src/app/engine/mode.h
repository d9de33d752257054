// The download modes: what each one asks of the engine and the names it goes by.
#pragma once

#include <string_view>

#include "base/json.h"

namespace dabori {

// `unknown` stands for a saved or requested value that names no mode: it wants nothing,
// so its job saves nothing and ends failed, as such a job always has.
enum class Mode { video, video_subs, subs, unknown };

struct ModeWants {
  bool video = false;
  bool subtitles = false;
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

}  // namespace dabori
