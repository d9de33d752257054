/*
 * Checks where the data folder lies, how the settings file is loaded and saved, and how loosely
 * typed JSON values are read. The load and save tests write a raw file into a temporary home, call
 * load_config or save_config, and compare the result with the defaults plus a few named changes.
 * The save tests also look at the bytes on disk and at failures that must not reach the caller.
 * Two tests run saves against readers and other writers in threads, where the final file shows
 * whether a save was lost.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/temp_home.h"

namespace dabori {
namespace {

using test::read_text;
using test::TempHome;
using test::write_text;

// An empty LOCALAPPDATA must count as unset. Taken literally, it would give a path relative to the
// working folder.
TEST(DataFolder, FallsBackToHomeWhenLocalAppDataIsUnsetOrEmpty) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    TempHome home;
    const test::ScopedEnv local("LOCALAPPDATA", value);
    const fs::path expected = home.home / from_utf8(APP_NAME);
    EXPECT_EQ(data_dir(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
  }
}

TEST(DataFolder, IsCreatedUnderLocalAppData) {
  TempHome home;
  EXPECT_EQ(home.folders.data, home.data());
  EXPECT_TRUE(fs::is_directory(home.data()));
  EXPECT_EQ(home.folders.config, home.data() / "config.json");
  EXPECT_EQ(home.folders.user_bin, home.data() / "bin");
}

// Assigning by key replaces a default where it stands, so the record keeps the key order of the
// defaults. The tests that compare dumped text rely on this.
Json defaults_with(const Json& changes) {
  Json record = DEFAULT_CONFIG();
  for (auto& [key, value] : changes.items()) record[key] = value;
  return record;
}

struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // absent: no settings file
  Json expected_changes;            // over the defaults
};

TEST(LoadConfig, TakesTheFilesKnownKeysOverTheDefaults) {
  // Damage is handled at two levels. A file that cannot be taken as a whole (byte-order mark,
  // broken JSON, a list, extreme nesting, invalid UTF-8) gives pure defaults, even where "mode"
  // could still be read. A bad "outdir" alone, either no text or one holding the replacement
  // character U+FFFD, falls back by itself while the other keys stay. Other keys keep values of
  // the wrong type: "concurrency": "three" is loaded as that text.
  const LoadCase cases[] = {
      {"no file", std::nullopt, Json::object()},
      {"extra key", R"({"mode": "subs", "theme": "dark"})", {{"mode", "subs"}}},
      {"concurrency only", R"({"concurrency": 5})", {{"concurrency", 5}}},
      {"byte-order mark", "\xEF\xBB\xBF{\"mode\": \"subs\"}", Json::object()},
      {"not JSON", "mode = subs", Json::object()},
      {"truncated JSON", R"({"mode": "subs", )", Json::object()},
      {"a list", R"([{"mode": "subs"}])", Json::object()},
      {"nested deeper than any setting", R"({"mode": "subs", "quality": )" + std::string(200000, '[') +
                                             std::string(200000, ']') + "}",
       Json::object()},
      {"bytes that are not UTF-8", "{\"mode\": \"s\xFF\xFEubs\"}", Json::object()},
      {"garbled download folder", "{\"outdir\": \"C:/\xEF\xBF\xBD\xEF\xBF\xBD\", \"mode\": \"subs\"}", {{"mode", "subs"}}},
      {"wrong types as they stand, but a folder must be a text",
       R"({"concurrency": "three", "mode": null, "quality": [720], "openafter": "yes", "outdir": 5})",
       {{"concurrency", "three"}, {"mode", nullptr}, {"quality", {720}}, {"openafter", "yes"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    if (c.file) write_text(home.folders.config, *c.file);
    const Json loaded = load_config(home.folders);
    EXPECT_EQ(loaded, defaults_with(c.expected_changes));
    // The dumped text also differs when only the order of the keys does.
    EXPECT_EQ(loaded.dump(), defaults_with(c.expected_changes).dump()) << "keys in their order";
  }
}

// The patch names only the quality, yet the full record is written: two spaces of indent, the
// platform's line ending, and no line ending after the closing brace.
TEST(SaveConfig, WritesTheExactFileFormat) {
  TempHome home;
  // The default download folder is derived from the home folder, so the expected text has to be
  // built from the temporary home. Dumping it through Json escapes it as the file does.
  const std::string outdir = to_utf8(home.home / "Downloads" / from_utf8(APP_NAME));
  save_config(home.folders, {{"quality", 720}});
  const std::string end = LINE_END;
  EXPECT_EQ(read_text(home.folders.config),
            "{" + end +
            "  \"outdir\": " + Json(outdir).dump() + "," + end +
            "  \"mode\": \"video\"," + end +
            "  \"quality\": 720," + end +
            "  \"openafter\": false," + end +
            "  \"concurrency\": 2," + end +
            "  \"auto_update\": true," + end +
            "  \"resume_unfinished\": true," + end +
            "  \"audio_format\": \"m4a\"," + end +
            "  \"batch_notice\": true," + end +
            "  \"engine_self_update\": true" + end +
            "}");
}

TEST(SaveConfig, WritesKoreanAsCharactersAndEscapesBackslashes) {
  TempHome home;
  save_config(home.folders, {{"outdir", "C:\\Users\\홍길동\\받은 파일"}});
  const std::string text = read_text(home.folders.config);
  EXPECT_NE(text.find(R"("outdir": "C:\\Users\\홍길동\\받은 파일")"), std::string::npos) << text;
  EXPECT_EQ(load_config(home.folders)["outdir"], "C:\\Users\\홍길동\\받은 파일");
}

// One save: what the file holds beforehand (absent: no file), the patch handed to save_config, and
// how the outcome differs from the defaults.
struct SaveCase {
  const char* name;
  std::optional<std::string> file;
  Json patch;
  Json expected_changes;
};

TEST(SaveConfig, SavesOnlyTheSixKeysMergedOverTheFile) {
  // A save takes the file's known keys over the defaults, then the patch over those. With
  // {"quality": 480, "theme": "dark"} on disk and the patch {"mode": "subs"}, the result has
  // quality 480 and mode "subs", and "theme" is gone. A file that load_config would reject adds
  // nothing, so its quality of 480 is lost with it.
  const SaveCase cases[] = {
      {"first save", std::nullopt, {{"mode", "subs"}}, {{"mode", "subs"}}},
      {"per-request keys are never saved", std::nullopt,
       {{"mode", "video_subs"}, {"cookies", "chrome"}, {"urls", {"https://youtu.be/x"}}},
       {{"mode", "video_subs"}}},
      {"extra key in the file disappears", R"({"quality": 480, "theme": "dark"})", {{"mode", "subs"}},
       {{"quality", 480}, {"mode", "subs"}}},
      {"byte-order mark file is replaced by defaults", "\xEF\xBB\xBF{\"quality\": 480}", {{"mode", "subs"}},
       {{"mode", "subs"}}},
      {"garbled folder is replaced by the default", "{\"outdir\": \"\xEF\xBF\xBD\", \"quality\": 360}",
       Json::object(), {{"quality", 360}}},
      {"a patch that is no object changes nothing", R"({"quality": 360})", Json::array({1, 2}), {{"quality", 360}}},
      {"wrong-typed values are kept, but a folder that is no text is absent", std::nullopt,
       {{"concurrency", "x"}, {"outdir", nullptr}}, {{"concurrency", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    if (c.file) write_text(home.folders.config, *c.file);
    const Json expected = defaults_with(c.expected_changes);
    EXPECT_EQ(save_config(home.folders, c.patch), expected);
    const std::string text = read_text(home.folders.config);
    EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
    // Parsing and dumping again removes the layout, leaving keys, order and values to compare.
    EXPECT_EQ(Json::parse(text).dump(), expected.dump()) << "exactly the nine keys, in order";
    // What was saved must load unchanged, so both directions have to treat bad values alike.
    EXPECT_EQ(load_config(home.folders), expected);
  }
}

TEST(SaveConfig, AnUnwritableFileIsIgnoredAndTheRecordStillReturned) {
  TempHome home;
  save_config(home.folders, {{"mode", "subs"}});
  const fs::path saved = home.root / "saved.json";
  // The good file moves out of the data folder, so that the count of leftovers below does not
  // include it.
  fs::rename(home.folders.config, saved);
  fs::create_directory(home.folders.config);  // root ignores permissions; a folder cannot be replaced by a file
  EXPECT_EQ(load_config(home.folders), DEFAULT_CONFIG());
  // The folder in the file's place cannot be read as settings, so the merge starts from the
  // defaults. The earlier "mode" is therefore not in the returned record.
  EXPECT_EQ(save_config(home.folders, {{"quality", 720}}), defaults_with({{"quality", 720}}));
  EXPECT_EQ(load_config(home.folders), DEFAULT_CONFIG());
  EXPECT_TRUE(fs::is_directory(home.folders.config));
  int leftovers = 0;
  // The comparison adds 1 for each entry other than the folder standing in for the settings file.
  for (const auto& entry : fs::directory_iterator(home.data())) leftovers += entry.path() != home.folders.config;
  EXPECT_EQ(leftovers, 0) << "no temporary file is left behind";
}

// The caller still gets the merged record, but nothing is stored: the next load returns the
// defaults.
TEST(SaveConfig, AMissingDataFolderIsIgnored) {
  TempHome home;
  fs::remove_all(home.data());
  EXPECT_EQ(save_config(home.folders, {{"mode", "subs"}}), defaults_with({{"mode", "subs"}}));
  EXPECT_EQ(load_config(home.folders), DEFAULT_CONFIG());
}

TEST(SaveConfig, AHomeFolderWhoseNameIsNotUtf8DoesNotStopTheSave) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16: no folder name fails to be UTF-8";
#endif
  // The temporary home is made before HOME changes, so home.folders still names a usable settings
  // file. Only what is derived from HOME from here on, such as the default download folder, meets
  // the bytes that are not UTF-8.
  TempHome home;
  const test::ScopedEnv odd_home("HOME", home.root.string() + "/\xFF\xFE");
  Json saved;
  ASSERT_NO_THROW(saved = save_config(home.folders, {{"mode", "subs"}}));
  EXPECT_EQ(saved["mode"], "subs");
  EXPECT_EQ(load_config(home.folders)["mode"], "subs");
}

// On Windows an open reader blocks a rename over the file it reads; the save waits it out.
TEST(SaveConfig, ASaveWhileAReaderHasTheFileOpenLands) {
  TempHome home;
  save_config(home.folders, {{"mode", "subs"}});
  std::promise<void> opened;
  std::thread reader([&] {
    std::ifstream held(home.folders.config, std::ios::binary);
    opened.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  // Waiting for the promise makes sure the second save starts only once the reader has the file
  // open. The reader then holds it for 300 ms, which the save has to outlast where an open file
  // blocks the rename.
  opened.get_future().wait();
  save_config(home.folders, {{"mode", "video"}});
  reader.join();
  EXPECT_EQ(load_config(home.folders)["mode"], "video");
}

// Each writer owns one key; a save that merged over a stale load would lose another's value.
TEST(SaveConfig, ConcurrentSavesNeverLoseAValueOrLeaveHalfAFile) {
  TempHome home;
  constexpr int ROUNDS = 150;
  const std::vector<std::string> keys = {"mode", "quality", "concurrency", "openafter"};
  std::atomic<bool> writing{true};
  std::atomic<int> unparsable{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (writing) {
        // load_config hides a half-written file behind the defaults, so its key count cannot
        // reveal one. The raw text is therefore checked as well; a read that yields no text is not
        // counted.
        if (load_config(home.folders).size() != DEFAULT_CONFIG().size()) ++unparsable;
        if (auto text = read_file(home.folders.config); text && !Json::accept(*text)) ++unparsable;
      }
    });
  }
  std::vector<std::thread> writers;
  for (const auto& key : keys) {
    writers.emplace_back([&, key] {
      // The values are numbered, "mode1" to "mode150" for the key "mode", so the final file shows
      // whether each writer's last save survived the others.
      for (int i = 1; i <= ROUNDS; ++i) save_config(home.folders, {{key, key + std::to_string(i)}});
    });
  }
  for (auto& t : writers) t.join();
  // Cleared only after the writers are joined, so the readers keep loading for as long as anything
  // is being written.
  writing = false;
  for (auto& t : readers) t.join();

  EXPECT_EQ(unparsable, 0);
  const Json loaded = load_config(home.folders);
  for (const auto& key : keys) EXPECT_EQ(loaded[key], key + std::to_string(ROUNDS));
}

TEST(LenientReaders, ConvertValuesOfAnyType) {
  // Texts pass through unchanged, and numbers and booleans turn into their JSON spelling. Null,
  // lists and objects have no text and give the fallback, here "?". False, zero, null and anything
  // empty are not truthy, but a list holding a single 0 is, because only its size counts.
  const struct {
    Json value;
    std::string text;
    bool truthy;
  } cases[] = {
      {"abc", "abc", true}, {"", "", false},    {720, "720", true},         {0, "0", false},
      {-3, "-3", true},     {1.5, "1.5", true}, {true, "true", true},       {false, "false", false},
      {nullptr, "?", false}, {Json::array(), "?", false}, {Json::array({0}), "?", true},
      {Json::object(), "?", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(json_text(c.value, "?"), c.text);
    EXPECT_EQ(json_truthy(c.value), c.truthy);
  }
}

}  // namespace
}  // namespace dabori
