#include <gtk/gtk.h>

#include <functional>

#include "ui/ui_loop.h"

namespace dabori::ui {

namespace {

using Work = std::function<void()>;

class GtkLoop : public EventLoop {
 public:
  void run() override { gtk_main(); }

  // Sources of one priority run in the order they were added; GLib wakes the loop itself.
  void post(Work fn) override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer work) -> gboolean {
          (*static_cast<Work*>(work))();
          return G_SOURCE_REMOVE;
        },
        new Work(std::move(fn)), [](gpointer work) { delete static_cast<Work*>(work); });
  }

  void quit() override {
    post([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }
};

}  // namespace

std::unique_ptr<EventLoop> make_ui_loop() {
  // No command line: GTK would take a folder named like one of its options for itself.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkLoop>();
}

}  // namespace dabori::ui
