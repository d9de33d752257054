// The self-update's two windows: the one-time notice box and the progress window.
#pragma once

#include <memory>

#include "update/gate.h"

namespace dabori {

// The progress window's colours; it uses no others.
inline constexpr const char* BG = "#04060A";
inline constexpr const char* PANEL = "#0F1420";
inline constexpr const char* PANEL2 = "#151B26";
inline constexpr const char* LINE = "#1B2230";
inline constexpr const char* FILL = "#2563EB";
inline constexpr const char* HAIR = "#A9B7CC";
inline constexpr const char* DATA = "#8FB6C9";
inline constexpr const char* TEXT = "#F4F7FA";
inline constexpr const char* DIM = "#C3CEDA";
inline constexpr const char* BAD = "#FFB3AE";

inline constexpr const char* UI_FONT = "맑은 고딕";
inline constexpr const char* MONOSPACE_FONT = "Consolas";

inline constexpr const char* UPDATE_CAPTION = "다보리 — 업데이트";
inline constexpr int WINDOW_WIDTH = 560;
inline constexpr int WINDOW_HEIGHT = 258;

inline const char* tone_colour(Tone tone) { return tone == Tone::bad ? BAD : tone == Tone::text ? TEXT : DATA; }

// The place of a width x height window on a screen: centred across, a third down, never
// off the top-left corner.
struct Placement {
  int x;
  int y;
};
inline Placement centred(int screen_width, int screen_height, int width, int height) {
  return {std::max(0, (screen_width - width) / 2), std::max(0, (screen_height - height) / 3)};
}

// Windows that refuse to open, for a process that must not show any (headless) or has no
// toolkit to show them with.
std::unique_ptr<UpdateWindows> make_refusing_windows();

// The toolkit's own: a part of the window module.
std::unique_ptr<UpdateWindows> make_toolkit_windows();

}  // namespace dabori
