/*
 * Asks Windows for the primary work area and turns its edges into a size.
 */
#include <windows.h>

#include "ui/work_area.h"

namespace dabori::ui {

std::optional<WindowSize> primary_work_area() {
  RECT area{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return std::nullopt;
  return WindowSize{area.right - area.left, area.bottom - area.top};
}

}  // namespace dabori::ui
