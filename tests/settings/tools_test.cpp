/*
 * Checks where the program looks for its helper tools and what search path the engine is started
 * with. Each test builds the candidate folders inside a temporary home, places small files named
 * like the tools in some of them, and asks the lookup functions for the path. PATH and the working
 * folder are changed for the whole process, so the fixture has to put both back after each test.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/text.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace dabori {
namespace {

using test::TempHome;

// The places are listed in the order in which they are searched. working_dir must not be searched,
// and nowhere stands for no result.
enum Place { user_bin, res_bin, app_bin, app_dir, on_path, working_dir, nowhere };

// The search path of an environment, however it is spelt (Windows: "Path" or "PATH").
std::string search_path_in(const Env& env) {
  for (const auto& [name, value] : env) {
    if (ascii_lower(name) == "path") return value;
  }
  // A text that is no real path keeps a missing variable apart from an empty one.
  return "(none)";
}

// The program's folders moved into a temporary tree, and PATH narrowed to one folder of it.
class ToolLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.folders.app = home_.root / "app";
    // The resource folder lies inside the application folder, so res_bin is app/_internal/bin
    // while app_bin is app/bin.
    home_.folders.res = home_.folders.app / "_internal";
    path_.emplace("PATH", to_utf8(folder(on_path)));
    // Saved before the change below, since the later folder disappears with the temporary home.
    saved_working_dir_ = fs::current_path();
    fs::create_directories(folder(working_dir));
    fs::current_path(folder(working_dir));
  }
  // This runs before the members are destroyed, so the process has left the temporary tree when
  // home_ goes; Windows does not remove a folder that is in use as working folder.
  void TearDown() override { fs::current_path(saved_working_dir_); }

  fs::path folder(Place place) const {
    switch (place) {
      case user_bin: return home_.folders.user_bin;
      case res_bin: return home_.folders.res / "bin";
      case app_bin: return home_.folders.app / "bin";
      case app_dir: return home_.folders.app;
      case on_path: return home_.root / "path";
      case working_dir: return home_.root / "working";
      case nowhere: break;
    }
    return {};
  }
  void put_file(Place place, const char* name) {
    test::write_executable(folder(place) / name, "#!/bin/sh\n");
  }
  void put_folder(Place place, const char* name) { fs::create_directories(folder(place) / name); }

  TempHome home_;
  // Optional because its value depends on folders set in SetUp. Declared after home_, it is
  // destroyed first.
  std::optional<test::ScopedEnv> path_;
  fs::path saved_working_dir_;
};

TEST_F(ToolLookup, TheFirstRegularFileInSearchOrderWins) {
  const struct {
    const char* name;
    std::vector<Place> files;
    std::vector<Place> folders;  // folders named like the tool
    Place expected;
  } cases[] = {
      {"user copy over shipped copy", {user_bin, res_bin, on_path}, {}, user_bin},
      {"folder named like the tool is passed over", {res_bin}, {user_bin}, res_bin},
      {"bin beside the executable", {app_bin, app_dir}, {}, app_bin},
      {"the executable's own folder", {app_dir, on_path}, {res_bin}, app_dir},
      {"the search path last", {on_path}, {user_bin, app_bin}, on_path},
      {"none anywhere", {}, {}, nowhere},
      {"only a folder on the search path", {}, {on_path}, nowhere},
      {"the working folder is not searched", {working_dir}, {}, nowhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The cases share one temporary home, so files and folders of the previous case must go first.
    // Otherwise an old copy in user_bin would win in every later case.
    for (Place p : {user_bin, res_bin, app_bin, app_dir, on_path, working_dir}) {
      fs::remove_all(folder(p) / YTDLP_NAME, ec);
      fs::remove_all(folder(p) / FFMPEG_NAME, ec);
      fs::remove_all(folder(p) / DENO_NAME, ec);
    }
    for (Place p : c.files) put_file(p, YTDLP_NAME), put_file(p, FFMPEG_NAME), put_file(p, DENO_NAME);
    for (Place p : c.folders) put_folder(p, YTDLP_NAME), put_folder(p, FFMPEG_NAME), put_folder(p, DENO_NAME);

    const auto engine = ytdlp_path(home_.folders);
    const auto ffmpeg = ffmpeg_path(home_.folders);
    const auto deno = deno_path(home_.folders);
    if (c.expected == nowhere) {
      // The streamed value is evaluated only when the expectation fails, which is when the
      // optional holds one.
      EXPECT_FALSE(engine.has_value()) << *engine;
      EXPECT_FALSE(ffmpeg.has_value()) << *ffmpeg;
      EXPECT_FALSE(deno.has_value()) << *deno;
    } else {
      EXPECT_EQ(engine, to_utf8(folder(c.expected) / YTDLP_NAME));
      EXPECT_EQ(ffmpeg, to_utf8(folder(c.expected) / FFMPEG_NAME));
      EXPECT_EQ(deno, to_utf8(folder(c.expected) / DENO_NAME));
    }
  }
}

// The second copy lies in a place searched earlier and must win at once, so a lookup result may
// not be cached between calls.
TEST_F(ToolLookup, ACopyPlacedLaterIsFoundAtTheNextCall) {
  put_file(res_bin, YTDLP_NAME);
  EXPECT_EQ(ytdlp_path(home_.folders), to_utf8(folder(res_bin) / YTDLP_NAME));
  put_file(user_bin, YTDLP_NAME);
  EXPECT_EQ(ytdlp_path(home_.folders), to_utf8(folder(user_bin) / YTDLP_NAME));
}

TEST_F(ToolLookup, EngineRunsFindTheRuntimeFirstOnTheirPath) {
  const std::string path = to_utf8(folder(on_path));
  EXPECT_EQ(search_path_in(engine_env(home_.folders)), path) << "no runtime: PATH as it was";
  EXPECT_EQ(engine_env(home_.folders).at("PYTHONUTF8"), "1");

  put_file(user_bin, DENO_NAME);
  const Env env = engine_env(home_.folders);
  // The folder of the runtime goes in front, so its copy is found before one elsewhere on PATH.
  EXPECT_EQ(search_path_in(env), to_utf8(home_.folders.user_bin) + PATH_LIST_SEP + path);
  EXPECT_EQ(env.at("PYTHONIOENCODING"), "utf-8");
  EXPECT_EQ(test::get_env("PATH"), path) << "our own environment stays";

  const test::ScopedEnv no_path("PATH", std::nullopt);
  // Without a PATH the folder stands alone, with no separator after it: on POSIX systems an empty
  // entry would mean the working folder.
  EXPECT_EQ(search_path_in(engine_env(home_.folders)), to_utf8(home_.folders.user_bin));
  fs::remove(home_.folders.user_bin / DENO_NAME);
}

}  // namespace
}  // namespace dabori
