#include <gtest/gtest.h>

#include <gio/gio.h>

#include <mutex>
#include <thread>

#include "app/desktop/reveal.h"
#include "support/desktop_session.h"
#include "support/stand_in.h"
#include "support/wait_for.h"
#include "support/temp_home.h"

namespace dabori {
namespace {

using test::SessionBus;
using test::TempHome;

// GDBus checks each incoming call against this description, so call() can unpack its parameters as
// an array of strings and a string without testing their type.
constexpr const char* INTERFACE_XML = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
  </interface>
</node>)";

// A file manager on the session bus that notes the files it was asked to show, or refuses.
class StandInFileManager {
 public:
  explicit StandInFileManager(const std::string& bus_address, bool refuse = false) : refuse_(refuse) {
    // The context is the thread default while the object is registered, because GDBus delivers an
    // object's method calls to the context that was the default at registration. Without the push
    // they would go to the global context, which nothing here runs.
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    // A connection made for this object alone, not the one g_bus_get shares across the process, so
    // closing it in the destructor disturbs no other user of the bus. The message bus flag makes
    // GLib say Hello first, which a bus demands before it accepts RequestName.
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {&StandInFileManager::call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the node can go
    // now.
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    g_main_context_pop_thread_default(context_);
    // The loop starts last: by then the object is registered and the name requested. A call that
    // comes in before the loop runs waits in context_.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  // The thread is joined before the connection and the context are released, so call() cannot run
  // on an object that is being taken apart.
  ~StandInFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Returns a copy made under the lock, since call() appends on the loop's thread while the test
  // reads on its own.
  std::vector<std::string> shown() {
    std::lock_guard<std::mutex> guard(mutex_);
    return shown_;
  }

 private:
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<StandInFileManager*>(self_pointer);
    // Read without the lock: it is set before the thread starts and not written afterwards.
    if (self->refuse_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
      return;
    }
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The iterator is allocated for the caller and freed below; the "&s" strings are borrowed from
    // parameters and must not be freed.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) {
      gchar* file = g_filename_from_uri(uri, nullptr, nullptr);
      std::lock_guard<std::mutex> guard(self->mutex_);
      // A URI that is no file URI is noted as a marked text, so the comparison in the test fails
      // with the odd value in view.
      self->shown_.push_back(file ? file : std::string("not a file URI: ") + uri);
      g_free(file);
    }
    g_variant_iter_free(uris);
    // The reply goes out after the files are noted, so a caller that waits for it finds them in
    // shown(). ShowItems has no out arguments, hence the null.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  bool refuse_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

// xdg-open stand-in first on PATH: notes what it was asked to open.
class StandInOpener {
 public:
  // The home's bin folder comes first so that this xdg-open wins over an installed one; the system
  // folders stay on PATH for what the script itself runs.
  explicit StandInOpener(const TempHome& home)
      : log_(home.root / "opened"), path_("PATH", (home.root / "bin").string() + ":/usr/bin:/bin") {
    test::write_stand_in(home.root / "bin" / "xdg-open", test::Steps().write_args(to_utf8(log_), true));
  }

  // What it opened, once it has been run `count` times (it is not waited for).
  std::vector<std::string> opened(std::size_t count = 1) const {
    std::vector<std::string> lines;
    test::wait_for([&] {
      // Each poll reads the whole log again, so the lines of the previous poll must go first.
      lines.clear();
      const std::string text = test::read_text(log_);
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
      }
      // With a count of 0 this holds at the first read, which makes opened(0) a snapshot without a
      // wait.
      return lines.size() >= count;
    });
    return lines;
  }

 private:
  fs::path log_;
  test::ScopedEnv path_;
};

// The order of the members matters: the manager needs the bus address, and destruction in reverse
// takes the manager off the bus before the bus itself ends.
class RevealWithFileManager : public ::testing::Test {
 protected:
  TempHome home;
  SessionBus bus;
  StandInFileManager manager{bus.address};
  StandInOpener opener{home};
};

TEST_F(RevealWithFileManager, AFileIsShownSelected) {
  // The space, '#', '%' and Korean letters need escaping in a file URI, so the path comes back
  // equal only if reveal encoded it correctly.
  const fs::path file = home.root / "받은 영상" / "영상 #1 (100%).mp4";
  test::write_text(file, "media");
  reveal(file.string());
  EXPECT_EQ(manager.shown(), std::vector<std::string>{file.string()});
  EXPECT_TRUE(opener.opened(0).empty()) << "nothing else opens";
}

TEST(Reveal, WithoutAFileManagerTheFilesFolderOpens) {
  // A manager is started only where it refuses, so false in the last column means that there is
  // none. A refusing manager needs a bus, as the second row has.
  const struct {
    const char* name;
    bool bus;
    bool manager_refuses;
  } cases[] = {{"a bus without a file manager", true, false},
               {"a file manager that refuses", true, true},
               {"no session bus at all", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    std::optional<SessionBus> bus;
    std::optional<StandInFileManager> manager;
    std::optional<test::ScopedEnv> no_bus, no_runtime_dir;
    if (c.bus) {
      bus.emplace();
    } else {
      no_bus.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
      // Clearing the address is not enough: GDBus also looks for a bus socket in the runtime
      // folder.
      no_runtime_dir.emplace("XDG_RUNTIME_DIR", std::nullopt);
    }
    if (c.manager_refuses) manager.emplace(bus->address, true);
    StandInOpener opener(home);
    // A program, to show that reveal never runs what it shows.
    const fs::path file = test::write_executable(home.root / "폴더" / "run-me.sh",
                                                 "#!/bin/sh\n: > '" + (home.root / "ran").string() + "'\n");
    reveal(file.string());
    EXPECT_EQ(opener.opened(), std::vector<std::string>{file.parent_path().string()});
    // Checked after the opener's note has arrived; had the script been run, it would have created
    // this file.
    EXPECT_FALSE(fs::exists(home.root / "ran"));
  }
}

TEST_F(RevealWithFileManager, AFolderIsCreatedWhenMissingAndOpened) {
  const fs::path missing = home.root / "새 폴더" / "하위";
  const fs::path existing = home.root;
  reveal(missing.string());
  EXPECT_TRUE(fs::is_directory(missing));
  // The opener is not waited for: the second starts only after the first has run, or
  // the two could be noted in either order.
  EXPECT_EQ(opener.opened(1), std::vector<std::string>{missing.string()});
  reveal(existing.string());
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(opener.opened(2), (std::vector<std::string>{missing.string(), existing.string()}));
  // A file manager is running here, yet a folder does not go through it.
  EXPECT_TRUE(manager.shown().empty());
}

TEST(Reveal, APathThatCannotBeAFolderOpensNothing) {
  TempHome home;
  StandInOpener opener(home);
  test::write_text(home.root / "a-file", "x");
  // A regular file stands where a parent folder would have to be, so the folder cannot be created.
  reveal((home.root / "a-file" / "below").string());
  reveal("");
  // The opener runs on its own after reveal returns, so an unwanted start gets time to reach the
  // log before it is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(opener.opened(0).empty());
}

}  // namespace
}  // namespace dabori
