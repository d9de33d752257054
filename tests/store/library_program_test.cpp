// The store through the real program over HTTP: a queue that survives kill -9, the history
// across restarts, and files it cannot use.
#include <gtest/gtest.h>

#include <httplib.h>

#include "app/store/database.h"
#include "app/store/store.h"
#include "support/fake_engine.h"
#include "support/headless.h"
#include "support/media_site.h"
#include "support/process_probe.h"
#include "support/temp_home.h"
#include "support/test_engines.h"
#include "support/wait_for.h"

namespace dabori {
namespace {

using test::HeadlessProgram;
using test::MediaSite;
using test::TempHome;
using test::wait_for;

// No reply gives a null value, and a body that is not JSON gives a discarded one, because parsing
// is told not to throw.
Json get(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60);
  const auto result = client.Get(path);
  return result ? Json::parse(result->body, nullptr, false) : Json();
}

Json post(int port, const std::string& path, const Json& body) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60);
  const auto result = client.Post(path, body.dump(), "application/json");
  return result ? Json::parse(result->body, nullptr, false) : Json();
}

std::vector<std::string> ids_in(const Json& records) {
  std::vector<std::string> ids;
  for (const Json& record : records) ids.push_back(record["id"]);
  return ids;
}

// Asks the program anew on every call, so the answer is the job's state at that moment. An id that
// is not listed gives null, which the tests use to see that a job was removed.
Json job_of(int port, const std::string& id) {
  const Json jobs = get(port, "/api/jobs")["jobs"];
  for (const Json& job : jobs) {
    if (job["id"] == id) return job;
  }
  return nullptr;
}

// True for an empty list too, so it tells something only after a job has been sent. Failed and
// canceled jobs count as final; callers that need success check the state themselves.
bool all_final(int port) {
  const Json jobs = get(port, "/api/jobs")["jobs"];
  return std::all_of(jobs.begin(), jobs.end(), [](const Json& job) {
    return job["state"] == "done" || job["state"] == "error" || job["state"] == "canceled";
  });
}

StoredJob finished_entry(const std::string& id, double finished) {
  StoredJob job;
  job.id = id;
  job.url = "https://v.test/" + id;
  job.title = "영상 " + id;
  job.state = job.stage = "done";
  job.finished = finished;
  return job;
}

// The error code keeps a folder that does not exist yet from throwing: the result is then empty,
// and a caller that polls simply tries again.
std::vector<fs::path> files_ending(const fs::path& folder, const std::string& ending) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (to_utf8(entry.path().filename()).ends_with(ending)) found.push_back(entry.path());
  }
  return found;
}

// One engine slot, downloads into `folder`, and the restart setting as given.
void write_settings(const Folders& folders, const fs::path& folder, bool resume) {
  save_config(folders, Json{{"outdir", to_utf8(folder)}, {"concurrency", 1}, {"resume_unfinished", resume}});
}

// The parameter is the resume_unfinished setting: with true the jobs go on by themselves after the
// restart, with false they come back held.
class QueueRestart : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (const std::string missing = test::install_test_engine("backports", home.folders.user_bin); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
  }
  TempHome home;
  MediaSite site;
  // Must stay below home, since members are initialized in the order they are declared and this
  // one reads home.root.
  const fs::path folder = home.root / "받은 곳";
};

// Three waiting jobs and one downloading slowly; kill -9; at the next start all four are
// back in their order, and the one that was downloading goes on from its .part file.
TEST_P(QueueRestart, AQueueKilledMidDownloadComesBackInOrder) {
  const bool resume = GetParam();
  write_settings(home.folders, folder, resume);
  // The slow link goes first: it takes the only engine slot, so the other three are still waiting
  // when the program is killed. The differing queries keep the links distinct.
  const std::vector<std::string> links = {site.slow_url(), site.page_url() + "?n=1", site.page_url() + "?n=2",
                                          site.page_url() + "?n=3"};
  std::vector<std::string> ids;
  {
    // The block destroys this program object before a second one is started on the same home.
    HeadlessProgram program(home);
    const Json sent = post(program.port, "/api/download", {{"urls", links}});
    ASSERT_EQ(sent["ids"].size(), 4u) << sent;
    ids = sent["ids"].get<std::vector<std::string>>();
    // Until the engine's buffered writes have put some of it on the disk.
    ASSERT_TRUE(wait_for([&] {
      const auto parts = files_ending(folder, ".part");
      return parts.size() == 1 && fs::file_size(parts[0]) > 0;
    })) << job_of(program.port, ids[0]);
    program.kill_now();
  }
  // The engine goes with the program; what it had is in its .part file.
  ASSERT_TRUE(wait_for([&] { return test::processes_naming(to_utf8(folder)).empty(); }));
  // Measured only after no process names the folder any more, so the size can no longer grow. The
  // Range check near the end relies on this exact number.
  const auto parts = files_ending(folder, ".part");
  ASSERT_EQ(parts.size(), 1u);
  const auto part_size = fs::file_size(parts[0]);
  EXPECT_GT(part_size, 0u);

  HeadlessProgram program(home);
  const Json jobs = get(program.port, "/api/jobs")["jobs"];
  ASSERT_EQ(ids_in(jobs), ids);
  for (const Json& job : jobs) {
    EXPECT_EQ(job["held"], !resume) << job;
    // With resuming on, a job may already have left the queue when this request arrives, so the
    // phase is checked only for those still queued.
    if (job["state"] == "queued") {
      EXPECT_EQ(job["phase"], PHASE_INTERRUPTED) << job;
    }
  }
  if (!resume) {
    // Held: nothing starts until asked. One is cancelled, one removed, two resumed.
    EXPECT_TRUE(std::all_of(jobs.begin(), jobs.end(), [](const Json& job) { return job["state"] == "queued"; }));
    EXPECT_TRUE(post(program.port, "/api/cancel", {{"id", ids[2]}})["ok"]);
    EXPECT_TRUE(post(program.port, "/api/remove", {{"id", ids[3]}})["ok"]);
    EXPECT_EQ(job_of(program.port, ids[2])["state"], "canceled");
    EXPECT_TRUE(job_of(program.port, ids[3]).is_null());
    // A canceled job is final, and resuming it must be refused. That leaves the first two jobs to
    // resume.
    EXPECT_FALSE(post(program.port, "/api/resume", {{"id", ids[2]}})["ok"]);
    for (int i : {0, 1}) EXPECT_TRUE(post(program.port, "/api/resume", {{"id", ids[i]}})["ok"]);
  }
  // The wait also ends in the held case: the canceled job counts as final and the removed one is
  // no longer listed.
  ASSERT_TRUE(wait_for([&] { return all_final(program.port); })) << get(program.port, "/api/jobs");
  const Json slow = job_of(program.port, ids[0]);
  EXPECT_EQ(slow["state"], "done") << slow;
  ASSERT_FALSE(slow["files"].empty()) << slow;
  // Takes the port from the link's last colon on; stoi stops at the first character that is not a
  // digit, so "8123/page" would give 8123.
  httplib::Client source("127.0.0.1", std::stoi(site.page_url().substr(site.page_url().rfind(':') + 1)));
  const auto original = source.Get("/clip.mp4");
  ASSERT_TRUE(original);
  // Comparing every byte shows that the resumed part was joined at the right place, which a "done"
  // state alone would not.
  EXPECT_EQ(test::read_text(from_utf8(slow["files"][0].get<std::string>())), original->body);
  // The second run asked only for the rest.
  const auto ranges = site.slow_ranges();
  ASSERT_FALSE(ranges.empty());
  // rfind with position 0 tests for a prefix: a .part file of 5000 bytes must lead to
  // "bytes=5000-". The last request is taken because the list may also hold earlier ones.
  EXPECT_EQ(ranges.back().rfind("bytes=" + std::to_string(part_size) + "-", 0), 0u) << ranges.back();
  EXPECT_EQ(job_of(program.port, ids[1])["state"], "done");
  test::expect_clean_stop(program);
}

INSTANTIATE_TEST_SUITE_P(Resume, QueueRestart, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// Each run downloads one link; after three restarts the first is still found.
TEST(History, FindsADownloadFromThreeRestartsAgo) {
  TempHome home;
  if (const std::string missing = test::install_test_engine("backports", home.folders.user_bin); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  MediaSite site;
  const fs::path folder = home.root / "받은 곳";
  write_settings(home.folders, folder, true);
  std::vector<std::string> ids;
  // Each pass starts and stops its own program on the same home, so the entries can reach the next
  // pass only through the disk. The run number makes each link distinct and gives the search below
  // something to find.
  for (int run = 0; run < 3; ++run) {
    HeadlessProgram program(home);
    const Json sent = post(program.port, "/api/download", {{"urls", {site.page_url() + "?run=" + std::to_string(run)}}});
    ids.push_back(sent["ids"][0]);
    ASSERT_TRUE(wait_for([&] { return all_final(program.port); }));
    EXPECT_TRUE(post(program.port, "/api/clear", Json::object())["ok"]);  // the history keeps them
    test::expect_clean_stop(program);
  }
  HeadlessProgram program(home);
  EXPECT_TRUE(get(program.port, "/api/jobs")["jobs"].empty());
  const Json page = post(program.port, "/api/history", Json::object());
  // The newest download comes first, so the ids are expected in the reverse of the order they were
  // sent.
  ASSERT_EQ(ids_in(page["entries"]), (std::vector<std::string>{ids[2], ids[1], ids[0]})) << page;
  EXPECT_TRUE(page["next"].is_null());
  const Json first = post(program.port, "/api/history", {{"search", "run=0"}})["entries"];
  ASSERT_EQ(ids_in(first), (std::vector<std::string>{ids[0]}));
  EXPECT_EQ(first[0]["stage"], "done");
  EXPECT_EQ(first[0]["folder"], to_utf8(folder));
  EXPECT_FALSE(first[0]["present"].empty()) << first[0];
  EXPECT_GT(first[0]["size"].get<long long>(), 0);

  // Again: a new job with the entry's link and options.
  const Json again = post(program.port, "/api/history/again", {{"id", ids[0]}});
  ASSERT_TRUE(again["ok"]) << again;
  EXPECT_EQ(job_of(program.port, again["id"])["url"], site.page_url() + "?run=0");
  EXPECT_FALSE(post(program.port, "/api/history/again", {{"id", "no-such"}})["ok"]);
  // Lets the repeated download end before the history is read for its entry.
  ASSERT_TRUE(wait_for([&] { return all_final(program.port); }));

  EXPECT_TRUE(post(program.port, "/api/history/remove", {{"id", ids[1]}})["ok"]);
  // The repeat has an id of its own and heads the list as the newest; the entry it was made from
  // stays beside it, and only the removed one is missing.
  EXPECT_EQ(ids_in(post(program.port, "/api/history", Json::object())["entries"]),
            (std::vector<std::string>{again["id"], ids[2], ids[0]}));
  EXPECT_TRUE(post(program.port, "/api/history/clear", Json::object())["ok"]);
  EXPECT_TRUE(post(program.port, "/api/history", Json::object())["entries"].empty());
  test::expect_clean_stop(program);
}

// A thousand entries, written by the store beforehand, page by page through their cursors.
TEST(History, PagesThroughAThousandEntriesOverHttp) {
  TempHome home;
  {
    auto store = Store::open(home.folders.data / Store::FILE_NAME);
    // i / 3 is an integer division, so entries share their finish time in threes: e0, e1 and e2
    // all get 1e9. Read from e999 down to e0 in pages of 64, the second page ends at e872 while
    // e871 and e870, with the same time, fall on the third; a cursor made of the time alone would
    // lose or repeat some.
    for (int i = 0; i < 1000; ++i) store->keep(finished_entry("e" + std::to_string(i), 1e9 + i / 3));
    // Flushed and closed before the program opens the same file.
    store->flush();
  }
  HeadlessProgram program(home);
  std::vector<std::string> seen;
  Json query{{"limit", 64}};
  int pages = 0;
  for (;;) {
    const Json page = post(program.port, "/api/history", query);
    ASSERT_TRUE(page["ok"]) << page;
    for (const auto& id : ids_in(page["entries"])) seen.push_back(id);
    ++pages;
    // A null cursor marks the last page. Until then the cursor goes into the same query, so the
    // limit stays the same throughout.
    if (page["next"].is_null()) break;
    query["cursor"] = page["next"];
  }
  // Fifteen full pages hold 960 entries, and the sixteenth holds the remaining 40.
  EXPECT_EQ(pages, 16);
  ASSERT_EQ(seen.size(), 1000u);
  // With 1000 entries seen, 1000 different ids mean that none was repeated or skipped.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1000u);
  EXPECT_EQ(seen.front(), "e999");
  EXPECT_EQ(seen.back(), "e0");
  // A cursor that cannot be read and an outcome that does not exist must be answered with ok
  // false, not with an empty or unfiltered page.
  const Json bad = post(program.port, "/api/history", {{"cursor", "x"}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_FALSE(bad["error"].get<std::string>().empty());
  EXPECT_EQ(post(program.port, "/api/history", {{"outcome", "sideways"}})["ok"], false);
  test::expect_clean_stop(program);
}

// Each leaves the program starting and downloading, with one notice that says what happened.
TEST(LibraryFaults, TheProgramStartsAndDownloadsWhateverTheFile) {
  const fs::path file_name = Store::FILE_NAME;
  const struct {
    const char* name;
    std::function<void(const fs::path& data)> prepare;
    bool read_only;  // the data folder is mounted read-only for the program
    const char* said;
  } cases[] = {
      {"not a database", [&](const fs::path& data) { test::write_text(data / file_name, std::string(8192, 'x')); }, false,
       "데이터베이스 파일이 아닙니다"},
      {"damaged",
       [&](const fs::path& data) {
         {
           // The inner block closes the store before its file is read and rewritten as plain
           // bytes.
           auto store = Store::open(data / file_name);
           for (int i = 0; i < 300; ++i) store->keep(finished_entry("j" + std::to_string(i), i));
           store->flush();
         }
         std::string bytes = test::read_text(data / file_name);
         // The first 4196 bytes stay as they were, SQLite's header among them, so the file still
         // looks like a database; after that every fifth byte becomes Z. The 300 entries make the
         // file long enough to be hit there.
         for (std::size_t at = 4096 + 100; at < bytes.size(); at += 5) bytes.replace(at, 1, 1, 'Z');
         test::write_text(data / file_name, bytes);
       },
       false, "파일이 손상되었습니다"},
      {"a read-only data folder", [](const fs::path&) {}, true, "이번 실행의 작업과 기록은 저장되지 않습니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    // Must come before prepare, which writes into this folder, and before the read-only case
    // mounts it.
    fs::create_directories(home.folders.data);
    c.prepare(home.folders.data);
    std::unique_ptr<HeadlessProgram> program;
    if (c.read_only) {
      const std::string data = to_utf8(home.folders.data);
      // unshare -m gives the shell a mount namespace of its own, so the rest of the system keeps a
      // writable folder. After sh -c the extra arguments become $0, the data folder, and $1, the
      // program. Binding the folder onto itself makes it a mount point, which the read-only
      // remount needs; exec then puts the program in the shell's place under the same pid.
      program = std::make_unique<HeadlessProgram>(
          home, Env{}, "/usr/bin/unshare",
          std::vector<std::string>{"-m", "sh", "-c",
                                   "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" && exec \"$1\" --headless",
                                   data, DABORI_EXE});
    } else {
      program = std::make_unique<HeadlessProgram>(home);
    }
    const Json library = get(program->port, "/api/jobs")["library"];
    EXPECT_NE(library["notice"].get<std::string>().find(c.said), std::string::npos) << library;
    // Downloads go on: the stand-in for a link that saves nothing ends failed, as always.
    const Json sent = post(program->port, "/api/download", {{"urls", {"https://v.test/a"}}});
    ASSERT_TRUE(sent["ok"]) << sent;
    // Only an end is awaited, not success, since this link leads to a failed job.
    EXPECT_TRUE(wait_for([&] { return all_final(program->port); }));
    test::expect_clean_stop(*program);
  }
}

// The test holds the file locked; the program started beside it still works, and the
// holder's data is untouched.
TEST(LibraryFaults, AFileLockedByAnotherProcess) {
  TempHome home;
  {
    auto store = Store::open(home.folders.data / Store::FILE_NAME);
    store->keep(finished_entry("kept", 1));
    store->flush();
  }
  // Declared before the program, so it is destroyed after it and the lock lasts for the program's
  // whole run.
  store_detail::Database holder(home.folders.data / Store::FILE_NAME);
  holder.exec("PRAGMA locking_mode = EXCLUSIVE");
  // Takes the lock at once; a plain BEGIN would wait for the first read or write.
  holder.exec("BEGIN EXCLUSIVE");
  HeadlessProgram program(home);
  const Json library = get(program.port, "/api/jobs")["library"];
  EXPECT_NE(library["notice"].get<std::string>().find("다른 프로그램이 파일을 잠그고 있습니다"), std::string::npos)
      << library;
  const Json sent = post(program.port, "/api/download", {{"urls", {"https://v.test/a"}}});
  ASSERT_TRUE(sent["ok"]) << sent;
  EXPECT_TRUE(wait_for([&] { return all_final(program.port); }));
  // The single entry is this run's own download: "kept" lies in the locked file, out of the
  // program's reach.
  EXPECT_EQ(post(program.port, "/api/history", Json::object())["entries"].size(), 1u);
  // Read through the holder's own connection, the one its lock does not shut out.
  auto kept = holder.prepare("SELECT id FROM jobs");
  ASSERT_TRUE(kept.step());
  EXPECT_EQ(kept.text(0), "kept");
  test::expect_clean_stop(program);
}

}  // namespace
}  // namespace dabori
