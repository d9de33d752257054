/*
 * Reads the work area of the primary monitor through GDK, giving nothing when there is no display,
 * no monitor or an empty area.
 */
#include <gtk/gtk.h>

#include "ui/work_area.h"

namespace dabori::ui {

std::optional<WindowSize> primary_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some displays name no primary monitor; the first one then stands in.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return WindowSize{area.width, area.height};
}

}  // namespace dabori::ui
