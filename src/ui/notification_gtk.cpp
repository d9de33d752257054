#include <gio/gio.h>

#include "base/identity.h"
#include "ui/notification.h"

namespace dabori::ui {

namespace {

// GIO sends notifications for a registered application; several copies of the program
// may run (one per user), so the name is not claimed on the bus.
constexpr const char* APPLICATION_ID = "kr.dabori.Dabori";
constexpr const char* NOTICE_ID = "batch-end";
constexpr const char* CLICK_ACTION = "notice-clicked";

std::function<void()> clicked;  // the loop's thread alone touches it

GApplication* registered_application() {
  static GApplication* application = [] () -> GApplication* {
    GApplication* made = g_application_new(APPLICATION_ID, G_APPLICATION_NON_UNIQUE);
    GSimpleAction* action = g_simple_action_new(CLICK_ACTION, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) {
                       if (clicked) clicked();
                     }),
                     nullptr);
    g_action_map_add_action(G_ACTION_MAP(made), G_ACTION(action));
    g_object_unref(action);
    g_set_application_name(APP_NAME);
    GError* error = nullptr;
    if (!g_application_register(made, nullptr, &error)) {
      g_clear_error(&error);
      g_object_unref(made);
      return nullptr;
    }
    return made;
  }();
  return application;
}

}  // namespace

bool notify(const std::string& text, std::function<void()> on_click) {
  GApplication* application = registered_application();
  if (!application) return false;
  clicked = std::move(on_click);
  GNotification* notice = g_notification_new(text.c_str());
  g_notification_set_default_action(notice, (std::string("app.") + CLICK_ACTION).c_str());
  g_application_send_notification(application, NOTICE_ID, notice);
  g_object_unref(notice);
  return true;
}

}  // namespace dabori::ui
