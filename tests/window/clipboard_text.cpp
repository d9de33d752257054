// Prints the text on the display's clipboard, as a program pasting it would get it.
// Exits 1 when the clipboard holds no text.
#include <gtk/gtk.h>

#include <cstdio>

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return 1;
  std::fputs(text, stdout);
  g_free(text);
  return 0;
}
