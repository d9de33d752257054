// The primary screen's work area: the screen less its task bar or panels.
#pragma once

#include <optional>

#include "app/desktop/window_size.h"

namespace dabori::ui {

// Nothing when it cannot be read. GTK: on the loop's thread only.
std::optional<WindowSize> primary_work_area();

}  // namespace dabori::ui
