/*
 * Shows one modal GTK question at a time and hands the choice to a callback. g_open marks the
 * dialog on screen; the response handler clears it, so a later call builds a new one. The callback
 * lives on the heap, owned by the signal connection.
 */
#include "shell/linux/quit_dialog_gtk.h"

#include <gtk/gtk.h>

namespace kiv::shell {

namespace {
GtkWidget* g_open = nullptr;
enum { kStop = 1, kKeep = 2 };
}  // namespace

void ask_stop_or_keep_recording(std::function<void(bool)> answer) {
  if (g_open) {
    gtk_window_present(GTK_WINDOW(g_open));
    return;
  }
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                        "A call is being recorded. Stop and save it, or keep recording?");
  gtk_window_set_title(GTK_WINDOW(d), "Quit Kiv Desk");
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  gtk_dialog_add_button(GTK_DIALOG(d), "_Keep recording", kKeep);
  gtk_dialog_add_button(GTK_DIALOG(d), "_Stop and save", kStop);
  // Keeping the call is the choice that loses nothing.
  gtk_dialog_set_default_response(GTK_DIALOG(d), kKeep);
  auto* cb = new std::function<void(bool)>(std::move(answer));
  g_signal_connect_data(
      d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        // Destroying the dialog frees this closure's data: keep a copy of the answer first.
        auto fn = *static_cast<std::function<void(bool)>*>(data);
        // Closing the window also lands here, with GTK's negative delete-event response, so it
        // counts as keeping the recording.
        bool stop = response == kStop;
        // Cleared before fn runs, so that fn may ask again and get a fresh dialog.
        g_open = nullptr;
        gtk_widget_destroy(GTK_WIDGET(dialog));
        fn(stop);
      }),
      cb, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); }, GConnectFlags(0));
  g_open = d;
  gtk_widget_show(d);
}

}  // namespace kiv::shell
