/*
 * Sets GTK's dark preference once, so the duration is ignored; without default settings nothing
 * happens.
 */
#include <gtk/gtk.h>

#include "ui/captions.h"

namespace dabori::ui {

void paint_captions(double) {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
}

}  // namespace dabori::ui
