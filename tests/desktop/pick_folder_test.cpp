#include <gtest/gtest.h>

#include "app/desktop/pick_folder.h"
#include "support/fake_engine.h"
#include "support/stand_in.h"
#include "support/temp_home.h"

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
    EXPECT_EQ(pick_folder(stand_in(home, c.body), home.folders.data, "/시작 폴더"), c.expected);
    EXPECT_TRUE(pick_files(home.folders.data).empty());
  }
}

TEST(PickFolder, GivesThePickerTheInitialFolderAndAFreshResultFile) {
  TempHome home;
  const auto picker = stand_in(home, test::Steps().write("{3}", ""));
  pick_folder(picker, home.folders.data, "/홈/사용자/영상 모음");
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
  EXPECT_EQ(pick_folder(stand_in(home, test::Steps().write("{3}", "/late").spawn("sleeper").wait_children()), home.folders.data, "", 1.0), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(test::process_alive(std::stol(test::read_text(home.root / "pid"))));
  EXPECT_TRUE(pick_files(home.folders.data).empty());
}

TEST(PickFolder, APickerThatCannotStartGivesNothing) {
  TempHome home;
  EXPECT_EQ(pick_folder({(home.root / "no-such-program").string(), PICK_FOLDER_ARG}, home.folders.data, ""), "");
}

}  // namespace
}  // namespace dabori
