#include <gtest/gtest.h>

#include <future>

#include "app/desktop/pick_folder.h"
#include "support/fake_engine.h"
#include "support/stand_in.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

namespace dabori {
namespace {

using test::TempHome;

// A stand-in for the picker's process: notes its arguments and its pid, then does `body`,
// which finds the result file in {3}.
std::vector<std::string> stand_in(const TempHome& home, const test::Steps& body) {
  const fs::path picker = test::write_stand_in(home.root / "picker",
                                               test::Script()
                                                   .control(to_utf8(home.root))
                                                   .always(test::Steps()
                                                               .write("{control}/args", "{1}\n{2}\n{3}")
                                                               .write("{control}/pid", "{pid}\n"))
                                                   .on({}, body)
                                                   .part("sleeper", test::Steps().sleep(60)));
  return {picker.string(), PICK_FOLDER_ARG};
}

std::vector<std::string> pick_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("_pick_")) names.push_back(name);
  }
  return names;
}

TEST(PickFolder, ReadsTheResultFileAndAlwaysRemovesIt) {
  const struct {
    const char* name;
    test::Steps body;
    std::string expected;
  } cases[] = {
      {"a Korean folder, trimmed, its slashes and backslashes as they are",
       test::Steps().write("{3}", " /tmp/고른 폴더/a\\b \n"), "/tmp/고른 폴더/a\\b"},
      {"cancelled: an empty file", test::Steps().write("{3}", ""), ""},
      {"no file at all", test::Steps().exit(0), ""},
      {"a failing picker that wrote nothing", test::Steps().exit(3), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    EXPECT_EQ(FolderPicker(stand_in(home, c.body)).pick(home.folders.data, "/시작 폴더"), c.expected);
    EXPECT_TRUE(pick_files(home.folders.data).empty());
  }
}

TEST(PickFolder, GivesThePickerTheInitialFolderAndAFreshResultFile) {
  TempHome home;
  const auto picker = stand_in(home, test::Steps().write("{3}", ""));
  FolderPicker(picker).pick(home.folders.data, "/홈/사용자/영상 모음");
  const std::string args = test::read_text(home.root / "args");
  const std::string first = args.substr(0, args.find('\n'));
  const std::string rest = args.substr(first.size() + 1);
  EXPECT_EQ(first, PICK_FOLDER_ARG);
  EXPECT_EQ(rest.substr(0, rest.find('\n')), "/홈/사용자/영상 모음");
  const fs::path result = rest.substr(rest.find('\n') + 1);
  EXPECT_EQ(result.parent_path(), home.folders.data);
  const std::string name = result.filename().string();
  ASSERT_EQ(name.size(), 18u) << name;
  EXPECT_TRUE(name.starts_with("_pick_") && name.ends_with(".txt")) << name;
  EXPECT_EQ(name.substr(6, 8).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
}

TEST(PickFolder, APickerPastTheLimitIsKilledAndGivesNothing) {
  TempHome home;
  const auto start = std::chrono::steady_clock::now();
  FolderPicker picker(stand_in(home, test::Steps().write("{3}", "/late").spawn("sleeper").wait_children()), 1.0);
  EXPECT_EQ(picker.pick(home.folders.data, ""), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Tied, the picker runs under a supervisor: the kill reaches it with the supervisor's group.
  const long pid = std::stol(test::read_text(home.root / "pid"));
  EXPECT_TRUE(test::wait_for([&] { return !test::process_alive(pid); }, std::chrono::seconds(10)));
  EXPECT_TRUE(pick_files(home.folders.data).empty());
}

TEST(PickFolder, APickerThatCannotStartGivesNothing) {
  TempHome home;
  EXPECT_EQ(FolderPicker({(home.root / "no-such-program").string(), PICK_FOLDER_ARG}).pick(home.folders.data, ""), "");
}

TEST(PickFolder, APickWhileADialogIsOpenGetsNothingAndLeavesItOpen) {
  TempHome home;
  FolderPicker picker(stand_in(home, test::Steps().gate("choose").write("{3}", "/고른 폴더")));
  auto first = std::async(std::launch::async, [&] { return picker.pick(home.folders.data, "/a"); });
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(home.root / "pid"); }));
  std::vector<std::future<std::string>> more;
  for (int i = 0; i < 14; ++i) more.push_back(std::async(std::launch::async, [&] { return picker.pick(home.folders.data, "/b"); }));
  for (auto& other : more) EXPECT_EQ(other.get(), "");
  // Each asked the open dialog forward; it lives on and is the only one that ran.
  EXPECT_TRUE(test::process_alive(std::stol(test::read_text(home.root / "pid"))));
  EXPECT_EQ(test::read_text(home.root / "args").find("/b"), std::string::npos);
  test::write_text(home.root / "gate.choose", "");
  EXPECT_EQ(first.get(), "/고른 폴더");
  EXPECT_TRUE(pick_files(home.folders.data).empty());
  // Once it is closed, the next pick opens a dialog again.
  EXPECT_EQ(picker.pick(home.folders.data, "/c"), "/고른 폴더");
}

TEST(PickFolder, StaleResultFilesAreKnownByName) {
  for (const auto& [name, stale] : std::vector<std::pair<std::string, bool>>{
           {"_pick_0123abcd.txt", true}, {"_pick_0123abcd.txt.bak", false}, {"_pick_0123abc.txt", false},
           {"_pick_0123ABCD.txt", false}, {"x_pick_0123abcd.txt", false}, {"config.json", false}}) {
    EXPECT_EQ(is_pick_result_name(name), stale) << name;
  }
}

}  // namespace
}  // namespace dabori
