// The desktop's file manager through its D-Bus interface, which selects the file; without
// one, the file's folder opens with xdg-open.
#include <gio/gio.h>

#include <memory>
#include <system_error>

#include "app/desktop/reveal.h"
#include "platform/platform.h"

namespace dabori {

namespace {

constexpr const char* FILE_MANAGER = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";
constexpr int SHOW_ITEMS_LIMIT_MS = 5000;

template <typename T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
struct GUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
using GText = std::unique_ptr<gchar, GFree<gchar>>;

// The session bus's address, without GLib's fallback of launching a bus of its own.
std::string session_bus_address() {
  std::string address = env_text("DBUS_SESSION_BUS_ADDRESS");
  if (!address.empty()) return address;
  const std::string runtime = env_text("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (runtime.empty() || !fs::exists(fs::path(runtime) / "bus", ec)) return {};
  GText escaped(g_dbus_address_escape_value((runtime + "/bus").c_str()));
  return std::string("unix:path=") + escaped.get();
}

// A connection of our own: the shared one would outlive any bus a caller points us at.
std::unique_ptr<GDBusConnection, GUnref> connect_session_bus() {
  const std::string address = session_bus_address();
  if (address.empty()) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  return std::unique_ptr<GDBusConnection, GUnref>(bus);
}

bool show_items(const fs::path& file) {
  auto bus = connect_session_bus();
  if (!bus) return false;
  GError* error = nullptr;
  GText uri(g_filename_to_uri(file.c_str(), nullptr, &error));
  if (!uri) {
    g_clear_error(&error);
    return false;
  }
  const gchar* uris[] = {uri.get(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), FILE_MANAGER, FILE_MANAGER_PATH, FILE_MANAGER, "ShowItems",
                                                g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                SHOW_ITEMS_LIMIT_MS, nullptr, &error);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

void show_file_selected(const fs::path& file) {
  if (!show_items(file)) open_folder(file.parent_path());
}

}  // namespace dabori
