// The desktop's file manager through its D-Bus interface, which selects the file; without
// one, the file's folder opens with xdg-open.
#include <dlfcn.h>
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>

#include "app/desktop/reveal.h"
#include "platform/platform.h"

namespace dabori {

namespace {

constexpr const char* FILE_MANAGER = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";
constexpr int SHOW_ITEMS_LIMIT_MS = 5000;

// GIO's calls, bound on the first reveal rather than linked: a run that never reveals, as
// most headless ones, maps none of GLib. Typed by GIO's own declarations.
struct Gio {
  decltype(&g_free) free;
  decltype(&g_object_unref) object_unref;
  decltype(&g_clear_error) clear_error;
  decltype(&g_dbus_address_escape_value) address_escape_value;
  decltype(&g_dbus_connection_new_for_address_sync) connect;
  decltype(&g_filename_to_uri) filename_to_uri;
  decltype(&g_variant_new) variant_new;
  decltype(&g_dbus_connection_call_sync) call;
  decltype(&g_dbus_connection_close_sync) close;
  decltype(&g_variant_unref) variant_unref;
};

std::optional<Gio> bind_gio() {
  // Never unloaded: GLib's types stay registered for the process.
  void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::nullopt;
  Gio gio{};
  bool bound = true;
  const auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
    bound = bound && fn;
  };
  bind(gio.free, "g_free");
  bind(gio.object_unref, "g_object_unref");
  bind(gio.clear_error, "g_clear_error");
  bind(gio.address_escape_value, "g_dbus_address_escape_value");
  bind(gio.connect, "g_dbus_connection_new_for_address_sync");
  bind(gio.filename_to_uri, "g_filename_to_uri");
  bind(gio.variant_new, "g_variant_new");
  bind(gio.call, "g_dbus_connection_call_sync");
  bind(gio.close, "g_dbus_connection_close_sync");
  bind(gio.variant_unref, "g_variant_unref");
  if (!bound) return std::nullopt;
  return gio;
}

// Nothing when the system has no GIO.
const Gio* gio() {
  static const std::optional<Gio> bound = bind_gio();
  return bound ? &*bound : nullptr;
}

struct GFree {
  void operator()(gchar* p) const { gio()->free(p); }
};
struct GUnref {
  void operator()(void* p) const { gio()->object_unref(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

// The session bus's address, without GLib's fallback of launching a bus of its own.
std::string session_bus_address() {
  std::string address = env_text("DBUS_SESSION_BUS_ADDRESS");
  if (!address.empty()) return address;
  const std::string runtime = env_text("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (runtime.empty() || !fs::exists(fs::path(runtime) / "bus", ec)) return {};
  GText escaped(gio()->address_escape_value((runtime + "/bus").c_str()));
  return std::string("unix:path=") + escaped.get();
}

// A connection of our own: the shared one would outlive any bus a caller points us at.
std::unique_ptr<GDBusConnection, GUnref> connect_session_bus() {
  const std::string address = session_bus_address();
  if (address.empty()) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = gio()->connect(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  gio()->clear_error(&error);
  return std::unique_ptr<GDBusConnection, GUnref>(bus);
}

bool show_items(const fs::path& file) {
  if (!gio()) return false;
  auto bus = connect_session_bus();
  if (!bus) return false;
  GError* error = nullptr;
  GText uri(gio()->filename_to_uri(file.c_str(), nullptr, &error));
  if (!uri) {
    gio()->clear_error(&error);
    return false;
  }
  const gchar* uris[] = {uri.get(), nullptr};
  GVariant* reply = gio()->call(bus.get(), FILE_MANAGER, FILE_MANAGER_PATH, FILE_MANAGER, "ShowItems",
                                gio()->variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                SHOW_ITEMS_LIMIT_MS, nullptr, &error);
  gio()->close(bus.get(), nullptr, nullptr);
  if (!reply) {
    gio()->clear_error(&error);
    return false;
  }
  gio()->variant_unref(reply);
  return true;
}

}  // namespace

void show_file_selected(const fs::path& file) {
  if (!show_items(file)) open_folder(file.parent_path());
}

}  // namespace dabori
