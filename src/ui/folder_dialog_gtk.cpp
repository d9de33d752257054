#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "ui/folder_dialog.h"

namespace dabori::ui {

namespace {

// Where the dialog is GTK's own window (not a desktop portal's), keep it above the others,
// the application window included.
void keep_dialogs_above() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data)) {
      gtk_window_set_keep_above(GTK_WINDOW(w->data), TRUE);
      gtk_window_present(GTK_WINDOW(w->data));
    }
  }
  g_list_free(windows);
}

}  // namespace

std::optional<std::string> choose_folder(const std::string& title, const std::string& initial) {
  // No command line: GTK would take a folder named like one of its options for itself.
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
  // The program's request to come forward: another pick while this one is open.
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer) -> gboolean {
        keep_dialogs_above();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "선택", "취소");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!initial.empty()) gtk_file_chooser_set_current_folder(chooser, initial.c_str());

  g_idle_add(
      [](gpointer) -> gboolean {
        keep_dialogs_above();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));

  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* folder = gtk_file_chooser_get_filename(chooser)) {
      chosen = folder;
      g_free(folder);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace dabori::ui
