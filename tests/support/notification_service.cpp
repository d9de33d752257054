/*
 * Serves the desktop notification interface on a test's message bus from a thread of its own,
 * records what Notify receives and emits a click signal on request. The constructor starts the
 * thread and waits on a promise while start() connects, registers the object and requests the
 * name. After that, method calls reach Impl::call on the service's thread, while shown() and
 * click() run on the caller's. Both sides touch the list of notices, so a mutex covers it. The
 * destructor ends the loop and joins the thread before it releases the connection, the loop and
 * the context.
 */
#include "support/notification_service.h"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace dabori::test {

namespace {

constexpr const char* NAME = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE_XML = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// Copies the text, because the pointer GLib returns belongs to value and ends with it.
std::string text_of(GVariant* value) { return g_variant_get_string(value, nullptr); }

}  // namespace

struct NotificationService::Impl {
  // A context of its own keeps D-Bus dispatch on the service's thread, apart from a default main
  // loop the test may run.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  // Set by start() before the promise is fulfilled, which orders the write before the reads in
  // click() and the destructor.
  GDBusConnection* connection = nullptr;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<ShownNotice> shown;
  // Used in call() alone. Ids start at 1, since 0 in Notify's replaces argument means that nothing
  // is replaced.
  unsigned last_id = 0;

  // Answers one method call on the service's thread. GDBus checks the argument types against
  // INTERFACE_XML before it calls, so the unpacking below can rely on the signature. Each branch
  // must answer the invocation exactly once, because returning a value also gives up the
  // invocation.
  void call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string name = method;
    if (name == "Notify") {
      ShownNotice notice;
      GVariant* actions = nullptr;
      GVariant* hints = nullptr;
      const gchar* app = nullptr;
      const gchar* icon = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      guint32 replaces = 0;
      gint32 timeout = 0;
      // The "&s" strings are borrowed from parameters and must be copied, not freed. The "@"
      // values come with references of their own, which are released below.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      notice.app_name = app;
      notice.summary = summary;
      notice.body = body;
      for (gsize i = 0; i < g_variant_n_children(actions); ++i) {
        GVariant* action = g_variant_get_child_value(actions, i);
        notice.actions.push_back(text_of(action));
        g_variant_unref(action);
      }
      g_variant_unref(actions);
      g_variant_unref(hints);
      {
        std::lock_guard<std::mutex> guard(mutex);
        // A replacement keeps the id it names and leaves last_id alone: calls with replaces 0, 1
        // and 0 get the ids 1, 1 and 2. The replacement is appended as a further entry, so the
        // earlier notice stays in the list.
        notice.id = replaces ? replaces : ++last_id;
        shown.push_back(notice);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notice.id));
    } else if (name == "GetCapabilities") {
      const gchar* capabilities[] = {"actions", "body", nullptr};
      // "^as" reads the array up to its closing nullptr, which therefore has to stay last.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "dabori", "1", "1.2"));
    } else {
      // CloseNotification ends here: it gets an empty reply, the recorded notices stay as they are
      // and no NotificationClosed signal is sent.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // On the service's thread: connects, serves the object and takes the name.
  void start(const std::string& address) {
    // Has to come before the object is registered, because GDBus delivers an object's calls in the
    // context that was the thread's default at registration.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    // Opens a private connection instead of the shared one from g_bus_get_sync, so closing it in
    // the destructor affects no other user of the bus.
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) throw std::runtime_error(error ? error->message : "no bus");
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer self) {
          static_cast<Impl*>(self)->call(method, parameters, invocation);
        },
        nullptr, nullptr, {}};
    const guint registered =
        g_dbus_connection_register_object(connection, PATH, node->interfaces[0], &vtable, this, nullptr, &error);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go.
    g_dbus_node_info_unref(node);
    if (!registered) throw std::runtime_error(error ? error->message : "no object");
    // The object is registered before the name is requested, so a client that sees the name also
    // finds the object. Calls that arrive before the loop runs wait in the context.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", NAME, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) throw std::runtime_error(error ? error->message : "no name");
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer != 1) throw std::runtime_error("the notification service's name is taken");
  }
};

// Returns once start() has succeeded, so a constructed service already owns its name. An exception
// thrown on the new thread travels through the promise and is thrown again here.
NotificationService::NotificationService(const std::string& bus_address) : impl_(std::make_unique<Impl>()) {
  std::promise<void> started;
  std::future<void> ready = started.get_future();
  impl_->thread = std::thread([this, bus_address, &started] {
    try {
      impl_->start(bus_address);
      started.set_value();
    } catch (...) {
      started.set_exception(std::current_exception());
      return;
    }
    g_main_loop_run(impl_->loop);
  });
  try {
    ready.get();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, and destroying a
    // joinable std::thread terminates the program. The join ends because the thread returns
    // without entering the loop after a failure.
    impl_->thread.join();
    throw;
  }
}

NotificationService::~NotificationService() {
  // Through the loop, which may not have begun running yet.
  g_main_context_invoke(impl_->context, +[](gpointer loop) -> gboolean {
    // Runs as a source of the loop itself. A direct quit before g_main_loop_run would be lost,
    // since the run marks the loop as running again.
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, impl_->loop);
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->connection) {
    g_dbus_connection_close_sync(impl_->connection, nullptr, nullptr);
    g_object_unref(impl_->connection);
  }
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

// Returns a copy taken under the lock. A notice is stored before its reply is sent, so a client
// that has its reply finds the notice here.
std::vector<ShownNotice> NotificationService::shown() const {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->shown;
}

// Broadcasts the signal to whoever listens, without checking id against the recorded notices or
// their actions. The flush makes the signal leave before click() returns.
void NotificationService::click(unsigned id) {
  g_dbus_connection_emit_signal(impl_->connection, nullptr, PATH, NAME, "ActionInvoked",
                                g_variant_new("(us)", id, "default"), nullptr);
  g_dbus_connection_flush_sync(impl_->connection, nullptr, nullptr);
}

}  // namespace dabori::test
