/*
 * Builds the question as a modal GTK dialog and returns at once; the answer comes later through
 * the dialog's response signal. showing links the calls: while it is set, a new request only
 * raises the open dialog, and its on_quit is dropped. Both signal handlers clear it, so that the
 * next request builds a new dialog.
 */
#include <gtk/gtk.h>

#include "base/identity.h"
#include "ui/close_question.h"

namespace dabori::ui {

namespace {

using Quit = std::function<void()>;

GtkWidget* showing = nullptr;  // the question on show; the loop's thread alone touches it

}  // namespace

void ask_before_closing(void* owner, const Unfinished& unfinished, std::function<void()> on_quit) {
  if (showing) {
    gtk_window_present(GTK_WINDOW(showing));
    return;
  }
  const QuestionText text = close_question_text(unfinished);
  GtkWidget* dialog = gtk_message_dialog_new(owner ? GTK_WINDOW(owner) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.headline.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), APP_NAME);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), STAY_ANSWER, GTK_RESPONSE_CANCEL, QUIT_ANSWER, GTK_RESPONSE_ACCEPT,
                         nullptr);
  // Enter keeps the downloads: only a deliberate choice stops them.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  // The handler owns on_quit through fn, and destroying the dialog releases the handler, so the
  // callback is moved out first. It runs last, with the dialog gone and showing clear. Closing the
  // dialog gives another response than ACCEPT, which leaves quit empty.
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer fn) {
                          Quit quit = response == GTK_RESPONSE_ACCEPT ? std::move(*static_cast<Quit*>(fn)) : Quit();
                          showing = nullptr;
                          gtk_widget_destroy(GTK_WIDGET(self));
                          if (quit) quit();
                        }),
                        new Quit(std::move(on_quit)), [](gpointer fn, GClosure*) { delete static_cast<Quit*>(fn); },
                        GConnectFlags{});
  // Covers a dialog destroyed along with its owner, where no answer came to clear showing.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer) {
                     if (showing == self) showing = nullptr;
                   }),
                   nullptr);
  showing = dialog;
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace dabori::ui
