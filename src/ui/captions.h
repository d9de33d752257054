// Dark captions for the program's windows, to match the page.
#pragma once

namespace dabori::ui {

// Windows: the caption painter runs for `seconds` on a background thread of its own, and
// paints every window of the process that shows meanwhile. GTK: the windows ask for the
// theme's dark variant.
inline constexpr double CAPTION_SECONDS = 6;
void paint_captions(double seconds = CAPTION_SECONDS);

}  // namespace dabori::ui
