// The real folder picker: our own executable as the picker's process, its GTK dialog on a
// virtual display, driven with xdotool.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <httplib.h>

#include "app/desktop/pick_folder.h"
#include "support/desktop_session.h"
#include "support/wait_for.h"
#include "support/headless.h"
#include "support/process_probe.h"
#include "support/temp_home.h"

namespace dabori {
namespace {

using test::TempHome;
using test::VirtualDesktop;

const std::vector<std::string> PICKER = {DABORI_EXE, PICK_FOLDER_ARG};

class Picker : public ::testing::Test {
 protected:
  // The picker's process finds the display and the bus in the test's own environment.
  Picker() : display_("DISPLAY", desktop.screen.name) {}

  std::future<std::string> pick(const std::string& initial, double limit = PICK_LIMIT_SECONDS) {
    return std::async(std::launch::async, [data = home.folders.data, initial, limit] {
      return FolderPicker(PICKER, limit).pick(data, initial);
    });
  }

  std::string dialog() {
    const std::string window = desktop.wait_window(PICK_DIALOG_TITLE);
    if (!window.empty()) activate(window);
    return window;
  }

  // A window manager under load may refuse to activate a window it is still mapping.
  void activate(const std::string& window) {
    test::wait_for([&] {
      try {
        desktop.xdotool({"windowactivate", "--sync", window});
        return true;
      } catch (const std::exception&) {
        return false;
      }
    });
  }

  bool no_result_files() const { return no_result_files(home.folders.data); }
  static bool no_result_files(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("_pick_")) return false;
    }
    return true;
  }

  VirtualDesktop desktop;
  TempHome home;

 private:
  test::ScopedEnv display_;
};

TEST_F(Picker, AKoreanFolderTypedAndConfirmedArrivesUnchanged) {
  const fs::path start = home.root / "시작";
  const fs::path chosen = start / "새 폴더 (가나다)";
  fs::create_directories(chosen);
  auto result = pick(start.string());
  const std::string window = dialog();
  ASSERT_FALSE(window.empty());
  desktop.screenshot(window, "folder-picker");
  // The name alone, relative to the folder shown; xdotool maps a key for every Hangul
  // syllable, so it types slowly enough for the dialog to follow each new mapping.
  // Once the dialog has drawn itself whole, the location field opens with a picture of its own.
  std::string settled;
  ASSERT_TRUE(test::wait_for([&] {
    const std::string now = desktop.picture(window);
    const bool same = !now.empty() && now == settled;
    settled = now;
    return same;
  }));
  desktop.xdotool({"key", "ctrl+l"});
  ASSERT_TRUE(test::wait_for([&] {
    const std::string now = desktop.picture(window);
    return !now.empty() && now != settled;
  })) << "the location field opens";
  desktop.xdotool({"type", "--delay", "150", chosen.filename().string() + "/"});
  desktop.xdotool({"key", "Return"});
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(result.get(), chosen.string());
  EXPECT_TRUE(no_result_files());
}

TEST_F(Picker, CancellingGivesNothing) {
  auto result = pick(home.root.string());
  ASSERT_FALSE(dialog().empty());
  desktop.xdotool({"key", "Escape"});
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(result.get(), "");
  EXPECT_TRUE(no_result_files());
}

TEST_F(Picker, ADialogLeftOpenPastTheLimitIsEndedAndGivesNothing) {
  // Long enough for a sanitizer build's dialog to show on a loaded machine before it ends.
  auto result = pick(home.root.string(), 20);
  const std::string window = dialog();
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(result.get(), "");
  EXPECT_TRUE(test::wait_for([&] { return desktop.window_gone(window); }));
  EXPECT_TRUE(no_result_files());
}

TEST_F(Picker, ThePickersProcessStartsNothingElse) {
  test::HeadlessProgram running(home);  // another instance, on the same data folder
  TempHome fresh;                       // the picker's own, without a data folder
  fs::remove_all(fresh.data());
  const fs::path result = fresh.root / "result.txt";
  Env env = desktop.env();
  env["HOME"] = fresh.home.string();
  env["LOCALAPPDATA"] = fresh.local.string();
  Child picker({DABORI_EXE, PICK_FOLDER_ARG, fresh.root.string(), result.string()}, env, Streams::discarded);
  ASSERT_FALSE(dialog().empty());
  EXPECT_FALSE(fs::exists(fresh.data())) << "no data folder";
  EXPECT_TRUE(test::listening_tcp_ports(picker.pid()).empty()) << "no server";
  desktop.xdotool({"key", "Escape"});
  EXPECT_EQ(picker.wait(), 0);
  EXPECT_EQ(test::read_text(result), "");
  EXPECT_FALSE(fs::exists(fresh.data()));
  test::expect_clean_stop(running);
}

// The program's own picker, asked through its API.
class ProgramPicker : public Picker {
 protected:
  void start() { program = std::make_unique<test::HeadlessProgram>(home, desktop.env({})); }

  std::future<Json> ask() {
    return std::async(std::launch::async, [port = program->port] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(static_cast<time_t>(PICK_LIMIT_SECONDS) + 30);
      const auto reply = client.Post("/api/pick", "{}", "application/json");
      return reply ? Json::parse(reply->body, nullptr, false) : Json();
    });
  }

  std::unique_ptr<test::HeadlessProgram> program;
};

TEST_F(ProgramPicker, TheDialogEndsWithTheProgramHoweverItEnds) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "SIGKILL" : "SIGTERM");
    start();
    auto reply = ask();
    const std::string window = dialog();
    ASSERT_FALSE(window.empty());
    if (killed) program->kill_now();
    else EXPECT_EQ(program->stop(), 0);
    EXPECT_TRUE(test::wait_for([&] { return desktop.window_gone(window); }, std::chrono::seconds(20)))
        << "the dialog outlived the program";
    reply.wait();
    EXPECT_TRUE(no_result_files(home.data()));
  }
}

TEST_F(ProgramPicker, ManyPicksShowOneDialogAndBringItForward) {
  start();
  std::vector<std::future<Json>> replies;
  // However the test ends, the program ends before the replies are waited for: the first
  // pick's dialog would otherwise stay open and its reply never come.
  const struct EndsProgram {
    test::HeadlessProgram& program;
    ~EndsProgram() { program.kill_now(); }
  } ends_program{*program};
  replies.push_back(ask());
  const std::string window = dialog();
  ASSERT_FALSE(window.empty());
  for (int i = 0; i < 14; ++i) replies.push_back(ask());
  for (std::size_t i = 1; i < replies.size(); ++i) EXPECT_EQ(replies[i].get(), (Json{{"ok", true}, {"path", ""}}));
  EXPECT_EQ(desktop.xdotool({"search", "--name", std::string("^") + PICK_DIALOG_TITLE + "$"}), window)
      << "one dialog";

  // Hidden behind the minimize button, it comes back for the next request. A bring-forward
  // that one of the asks above sent may still be on its way and show it once more first, so
  // it is hidden until it stays hidden; the dialog is answered below whatever happened.
  bool hidden = false;
  for (int tries = 0; tries < 10 && !hidden; ++tries) {
    desktop.xdotool({"windowminimize", "--sync", window});
    hidden = desktop.wait_window(PICK_DIALOG_TITLE, std::chrono::seconds(1)).empty();
  }
  EXPECT_TRUE(hidden);
  EXPECT_EQ(ask().get(), (Json{{"ok", true}, {"path", ""}}));
  EXPECT_EQ(desktop.wait_window(PICK_DIALOG_TITLE), window);
  desktop.screenshot(window, "folder-picker-forward");

  activate(window);
  desktop.xdotool({"key", "Escape"});
  EXPECT_EQ(replies[0].get(), (Json{{"ok", true}, {"path", ""}}));
  test::expect_clean_stop(*program);
}

}  // namespace
}  // namespace dabori
