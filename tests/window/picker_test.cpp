// The real folder picker: our own executable as the picker's process, its GTK dialog on a
// virtual display, driven with xdotool.
#include <gtest/gtest.h>

#include <future>
#include <thread>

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
      return pick_folder(PICKER, data, initial, limit);
    });
  }

  std::string dialog() {
    const std::string window = desktop.wait_window(PICK_DIALOG_TITLE);
    if (!window.empty()) desktop.xdotool({"windowactivate", "--sync", window});
    return window;
  }

  bool no_result_files() const {
    for (const auto& entry : fs::directory_iterator(home.folders.data)) {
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
  desktop.xdotool({"key", "ctrl+l"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the location field opens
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
  auto result = pick(home.root.string(), 3);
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

}  // namespace
}  // namespace dabori
