/*
 * Fills one constant table with the addresses of the window functions and returns a pointer to it;
 * C linkage keeps the entry's name unmangled, so it can be looked up as WINDOW_TOOLKIT_ENTRY.
 */
#include "window/toolkit.h"

#include "ui/captions.h"
#include "ui/folder_dialog.h"
#include "ui/notification.h"
#include "ui/ui_loop.h"
#include "update_ui/update_ui.h"

extern "C" const dabori::WindowToolkit* dabori_window_toolkit() {
  using namespace dabori;
  static const WindowToolkit toolkit{
      .make_ui_loop = &ui::make_ui_loop,
      .paint_captions = &ui::paint_captions,
      .open_web_view = &ui::open_web_view,
      .open_app_window = &ui::open_app_window,
      .open_control_window = &ui::open_control_window,
      .notify = &ui::notify,
      .make_toolkit_windows = &make_toolkit_windows,
      .choose_folder = &ui::choose_folder,
  };
  return &toolkit;
}
