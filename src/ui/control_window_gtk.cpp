/*
 * Builds the small GTK window with the program's text and a close button, and keeps it above other
 * windows for a limited time. The button and the window's own close both go through may_close
 * before the window is destroyed, and the destroy signal then runs on_closed. The returned
 * function raises the window again; it and the running timer share one Above, whose window pointer
 * turns null when the window is destroyed.
 */
#include <gtk/gtk.h>

#include <memory>
#include <stdexcept>

#include "ui/control_window.h"

namespace dabori::ui {

namespace {

using Closed = std::function<void()>;

// True when the question is asked instead of closing now.
gboolean asks_first(GtkWidget* window, const UnfinishedJobs& unfinished) {
  // The sense is inverted to suit delete-event: TRUE stops GTK's own destroy, while FALSE lets the
  // close go on.
  return !may_close(unfinished, window, [window] { gtk_widget_destroy(window); });
}

// The window above the others for a while; the timer that lets it down holds it alive.
struct Above {
  GtkWindow* window = nullptr;  // weak: nothing once the window is destroyed
  guint timer = 0;

  explicit Above(GtkWidget* widget) : window(GTK_WINDOW(widget)) {
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }
  ~Above() {
    // Without this, GLib would write null into freed memory if the window outlived this object.
    if (window) g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }
  // GLib holds the address of the window member itself, so a copy's pointer would not be cleared
  // with the window.
  Above(const Above&) = delete;
  Above& operator=(const Above&) = delete;
};

using Shared = std::shared_ptr<Above>;

gboolean let_down(gpointer held) {
  Above& above = **static_cast<Shared*>(held);
  // The source ends with this call; a stale id would make the next keep_above remove a source that
  // no longer exists.
  above.timer = 0;
  if (above.window) gtk_window_set_keep_above(above.window, FALSE);
  return G_SOURCE_REMOVE;
}

void keep_above(const Shared& above, std::chrono::milliseconds how_long) {
  if (!above->window) return;
  // A new request replaces the time left: with 3000 ms to go, a call for 1000 ms ends it after
  // 1000 ms.
  if (above->timer) g_source_remove(above->timer);
  gtk_window_set_keep_above(above->window, TRUE);
  gtk_window_present(above->window);
  // The timer owns its own heap-held share, which the destroy notify deletes both when the timer
  // has fired and when g_source_remove cancels it.
  above->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(how_long.count()), let_down, new Shared(above),
                                    [](gpointer held) { delete static_cast<Shared*>(held); });
}

}  // namespace

KeepAbove open_control_window(const std::string& title, const std::string& app_name, const std::string& url,
                              std::function<void()> on_closed, UnfinishedJobs unfinished) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) throw std::runtime_error("control window");
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), CONTROL_WIDTH, CONTROL_HEIGHT);
  // A window that cannot be resized takes its size from the size request, not from the default
  // size.
  gtk_widget_set_size_request(window, CONTROL_WIDTH, CONTROL_HEIGHT);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* label = gtk_label_new(control_window_text(app_name, url).c_str());
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);  // the address can be copied by hand
  gtk_widget_set_can_focus(label, FALSE);            // without showing it selected at first
  gtk_widget_set_margin_start(label, 16);
  gtk_widget_set_margin_end(label, 16);
  gtk_widget_set_margin_top(label, 8);
  gtk_widget_set_margin_bottom(label, 8);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);

  GtkWidget* button = gtk_button_new_with_label(CONTROL_BUTTON);
  gtk_label_set_width_chars(GTK_LABEL(gtk_bin_get_child(GTK_BIN(button))), 14);
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_bottom(button, 14);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  // Lives as long as the window: both of its signals read it.
  auto* asked = new UnfinishedJobs(std::move(unfinished));
  g_object_set_data_full(G_OBJECT(window), "unfinished", asked, [](gpointer p) { delete static_cast<UnfinishedJobs*>(p); });
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer window) {
                     const auto* jobs = static_cast<const UnfinishedJobs*>(g_object_get_data(G_OBJECT(window), "unfinished"));
                     // gtk_widget_destroy emits no delete-event, so the button has to ask for
                     // itself.
                     if (!asks_first(GTK_WIDGET(window), *jobs)) gtk_widget_destroy(GTK_WIDGET(window));
                   }),
                   window);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* self, GdkEvent*, gpointer jobs) -> gboolean {
                     return asks_first(self, *static_cast<const UnfinishedJobs*>(jobs));
                   }),
                   asked);
  g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer fn) {
                          // The callback is moved out before it is called, and an empty one is
                          // skipped.
                          if (auto closed = std::move(*static_cast<Closed*>(fn))) closed();
                        }),
                        new Closed(std::move(on_closed)),
                        [](gpointer fn, GClosure*) { delete static_cast<Closed*>(fn); }, GConnectFlags{});

  auto above = std::make_shared<Above>(window);
  gtk_widget_show_all(window);
  keep_above(above, CONTROL_TOPMOST);
  // The captured share keeps Above valid after the window is gone, when a call does nothing.
  return [above](std::chrono::milliseconds how_long) { keep_above(above, how_long); };
}

}  // namespace dabori::ui
