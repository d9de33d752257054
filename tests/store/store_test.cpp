// The store on real SQLite files in temporary data folders.
#include <gtest/gtest.h>

#include <set>

#include "app/store/database.h"
#include "app/store/schema.h"
#include "app/store/store.h"
#include "support/temp_home.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace dabori {
namespace {

using store_detail::Database;
using test::TempHome;
using test::write_text;

fs::path library_file(const TempHome& home) { return home.folders.data / Store::FILE_NAME; }

StoredJob job_named(const std::string& id, const std::string& stage, double finished = 0) {
  StoredJob job;
  job.id = id;
  job.url = "https://v.test/" + id;
  job.title = "제목 " + id;
  job.options = Json{{"mode", "video"}, {"quality", "720"}, {"outdir", "/받은 곳"}};
  job.stage = stage;
  job.state = stage == "failed" ? "error" : stage == "partial" || stage == "skipped" ? "done" : stage;
  job.created = 1000;
  if (finished > 0) job.finished = finished;
  return job;
}

HistoryQuery query_of(std::string search, std::string outcome = "", int limit = 50, std::string cursor = "") {
  HistoryQuery query;
  query.search = std::move(search);
  query.outcome = std::move(outcome);
  query.limit = limit;
  query.cursor = std::move(cursor);
  return query;
}

std::vector<std::string> ids_of(const std::vector<StoredJob>& jobs) {
  std::vector<std::string> ids;
  for (const StoredJob& job : jobs) ids.push_back(job.id);
  return ids;
}

// Every page of the query, following the cursors.
std::vector<std::string> all_pages(Store& store, HistoryQuery query, int* pages = nullptr) {
  std::vector<std::string> ids;
  int count = 0;
  for (;;) {
    const HistoryPage page = store.history(query);
    ++count;
    for (const auto& id : ids_of(page.entries)) ids.push_back(id);
    // An empty next marks the last page. Until then only the cursor changes, so search, outcome
    // and limit are the same for every page.
    if (page.next.empty()) break;
    query.cursor = page.next;
  }
  if (pages) *pages = count;
  return ids;
}

TEST(Store, KeepsEveryFieldAcrossAReopenAndGivesTheUnfinishedBackInQueueOrder) {
  TempHome home;
  {
    // The inner scope destroys this store before the file is opened again, so the values checked
    // below have come from the disk and not from memory.
    auto store = Store::open(library_file(home));
    EXPECT_EQ(store->notice(), "");
    EXPECT_TRUE(store->on_disk());
    // Running counts as unfinished too, so r1 has to come back between w1 and w2.
    for (const char* id : {"w1", "r1", "w2"}) store->keep(job_named(id, id[0] == 'w' ? "queued" : "running"));
    StoredJob done = job_named("d1", "done", 2000);
    done.files = {"/받은 곳/영상.mp4", "/받은 곳/영상.ko.srt"};
    done.size = 12345;
    done.height = 720;
    done.warning = "경고";
    store->keep(done);
    // A later event for the first waiting job keeps its place in the queue.
    StoredJob running = job_named("w1", "running");
    running.title = "바뀐 제목";
    store->keep(running);
    store->flush();
  }
  auto store = Store::open(library_file(home));
  EXPECT_EQ(store->notice(), "");
  const auto unfinished = store->unfinished();
  EXPECT_EQ(ids_of(unfinished), (std::vector<std::string>{"w1", "r1", "w2"}));
  EXPECT_EQ(unfinished[0].title, "바뀐 제목");
  EXPECT_EQ(unfinished[0].options["outdir"], "/받은 곳");
  const auto done = store->entry("d1");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->files, (std::vector<std::string>{"/받은 곳/영상.mp4", "/받은 곳/영상.ko.srt"}));
  EXPECT_EQ(done->size, 12345);
  EXPECT_EQ(done->height, 720);
  EXPECT_EQ(done->warning, "경고");
  EXPECT_EQ(done->finished, 2000);
  // A connection of its own reads what the file itself records. WAL mode, unlike SQLite's other
  // journal modes, persists in the database file.
  Database raw(library_file(home));
  auto version = raw.prepare("PRAGMA user_version");
  version.step();
  EXPECT_EQ(version.integer(0), store_detail::SCHEMA_VERSION);
  auto journal = raw.prepare("PRAGMA journal_mode");
  journal.step();
  EXPECT_EQ(journal.text(0), "wal");
}

// History is ordered by finish time, so a repeated event must not move the job: 50 stays although
// the second keep says 90.
TEST(Store, TheFirstFinishTimeStays) {
  TempHome home;
  auto store = Store::open(library_file(home));
  store->keep(job_named("a", "done", 50));
  store->keep(job_named("a", "done", 90));  // the same event twice
  store->flush();
  EXPECT_EQ(store->entry("a")->finished, 50);
}

TEST(Store, HistoryPagesNewestFirstThroughAThousandEntriesWithoutRepeatsOrGaps) {
  TempHome home;
  auto store = Store::open(library_file(home));
  std::vector<std::string> newest_first;
  for (int i = 0; i < 1000; ++i) {
    // Ten share each finish time: the cursor must tell them apart.
    store->keep(job_named("j" + std::to_string(i), i % 7 == 0 ? "failed" : "done", 5000 + i / 10));
  }
  // An unfinished job must not turn up on any history page.
  store->keep(job_named("waiting", "queued"));
  store->flush();
  // Jobs sharing a finish time are expected latest kept first: j990 to j999 all finish at 5099, so
  // the list runs j999, j998 and so on down to j0.
  for (int t = 99; t >= 0; --t) {
    for (int i = t * 10 + 9; i >= t * 10; --i) newest_first.push_back("j" + std::to_string(i));
  }
  int pages = 0;
  EXPECT_EQ(all_pages(*store, query_of("", "", 64), &pages), newest_first);
  // 1000 entries at 64 a page fill 15 pages (960) and leave 40 for a sixteenth.
  EXPECT_EQ(pages, 16);

  std::vector<std::string> failed;
  for (const auto& id : newest_first) {
    if (std::stoi(id.substr(1)) % 7 == 0) failed.push_back(id);
  }
  // The filter has to hold across cursors too: the 143 multiples of 7 below 1000 need 15 pages of
  // 10.
  EXPECT_EQ(all_pages(*store, query_of("", "failed", 10)), failed);
  // A queued job is never history, so asking for that outcome is an error and not an empty page.
  EXPECT_THROW(store->history(query_of("", "queued")), std::invalid_argument);
  EXPECT_THROW(store->history(query_of("", "", 50, "not a cursor")), std::invalid_argument);
}

TEST(Store, SearchFindsTitleOrLinkPartsTakenLiterally) {
  TempHome home;
  auto store = Store::open(library_file(home));
  const struct {
    const char* id;
    const char* title;
    const char* url;
  } entries[] = {
      {"a", "고양이 영상 모음", "https://v.test/watch?v=cat"},
      {"b", "100% 진짜 강아지", "https://v.test/watch?v=dog_1"},
      {"c", "Big Cats", "https://v.test/watch?v=lion"},
  };
  // Finish times 1, 2, 3 for a, b, c make the expected order c, b, a.
  double finished = 1;
  for (const auto& e : entries) {
    StoredJob job = job_named(e.id, "done", finished++);
    job.title = e.title;
    job.url = e.url;
    store->keep(job);
  }
  store->flush();
  // "cat" finds c by its title and a by its link, in either case of letters. "%" must find only b,
  // whose title contains it; as an SQL LIKE wildcard it would match all three.
  const struct {
    const char* search;
    std::vector<std::string> found;
  } cases[] = {
      {"고양이", {"a"}}, {"cat", {"c", "a"}}, {"CAT", {"c", "a"}}, {"100%", {"b"}},
      {"%", {"b"}},      {"_1", {"b"}},       {"v=", {"c", "b", "a"}}, {"없는 말", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(ids_of(store->history(query_of(c.search)).entries), c.found);
  }
}

TEST(Store, ForgettingTouchesTheHistoryAloneNeverTheUnfinishedQueue) {
  TempHome home;
  auto store = Store::open(library_file(home));
  store->keep(job_named("old", "done", 10));
  store->keep(job_named("older", "canceled", 5));
  store->keep(job_named("waiting", "queued"));
  store->forget("old");
  // This job has not finished, so forgetting it by id must leave it queued, just as forget_all
  // does below.
  store->forget("waiting");
  store->flush();
  EXPECT_EQ(ids_of(store->history({}).entries), (std::vector<std::string>{"older"}));
  EXPECT_EQ(ids_of(store->unfinished()), (std::vector<std::string>{"waiting"}));
  store->forget_all();
  store->flush();
  EXPECT_TRUE(store->history({}).entries.empty());
  EXPECT_EQ(ids_of(store->unfinished()), (std::vector<std::string>{"waiting"}));
}

// A file of the first layout, made the way the first version made it.
TEST(Store, MigratesAFirstVersionFile) {
  TempHome home;
  {
    // The scope closes this connection before the store opens the file.
    Database old(library_file(home));
    store_detail::create_version(old, 1);
    // The insert gives a state and a Korean phase but no stage, which the migration has to supply.
    // The state of p says only done while its phase says partly complete, so it must become
    // partial; f becomes failed, and q, without a finish time, stays in the queue.
    old.exec(R"(INSERT INTO jobs(id, url, title, options, state, phase, files, error, warning, size, created, finished)
      VALUES ('p', 'https://v.test/p', '부분', '{"mode":"video_subs"}', 'done', '부분 완료', '["/a.mp4"]', '', '자막 없음', 7, 1, 3),
             ('f', 'https://v.test/f', '실패', '{}', 'error', '실패', '[]', '안 됨', '', 0, 1, 2),
             ('q', 'https://v.test/q', '대기', '{}', 'queued', '대기 중', '[]', '', '', 0, 1, NULL))");
  }
  auto store = Store::open(library_file(home));
  EXPECT_EQ(store->notice(), "");
  const auto page = store->history({});
  ASSERT_EQ(ids_of(page.entries), (std::vector<std::string>{"p", "f"}));
  EXPECT_EQ(page.entries[0].stage, "partial");
  EXPECT_EQ(page.entries[0].files, (std::vector<std::string>{"/a.mp4"}));
  EXPECT_EQ(page.entries[0].options["mode"], "video_subs");
  EXPECT_EQ(page.entries[1].stage, "failed");
  EXPECT_EQ(ids_of(store->unfinished()), (std::vector<std::string>{"q"}));
  EXPECT_EQ(ids_of(store->history(query_of("", "partial")).entries), (std::vector<std::string>{"p"}));
}

// Each leaves a working store, the old file kept beside the new one and named in the notice.
TEST(Store, AFileThatCannotBeUsedIsMovedAsideAndAFreshOneStarted) {
  // Each spoil leaves an unusable file at the library path with no connection open on it; reason
  // is the text the notice must contain.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    const char* reason;
  } cases[] = {
      {"not a database", [](const fs::path& file) { write_text(file, "이것은 데이터베이스가 아닙니다\n" + std::string(4096, 'x')); },
       "데이터베이스 파일이 아닙니다"},
      {"damaged pages",
       [](const fs::path& file) {
         {
           auto store = Store::open(file);
           for (int i = 0; i < 200; ++i) store->keep(job_named("j" + std::to_string(i), "done", i + 1));
           store->flush();
         }
         Database db(file);
         // Moves everything from the write-ahead log into the main file and empties the log.
         // Otherwise intact pages in the log could stand in for the ones damaged below.
         db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
         std::string bytes = *read_file(file);
         // Past the header: the pages of the table and its index.
         for (std::size_t at = 4096 + 100; at < bytes.size(); at += 7) bytes.replace(at, 1, 1, static_cast<char>(0xA5));
         write_text(file, bytes);
       },
       "파일이 손상되었습니다"},
      {"a newer program's file",
       [](const fs::path& file) {
         Database db(file);
         db.exec("PRAGMA user_version = 99");
       },
       "더 새로운 버전의 다보리가 만든 파일입니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    c.spoil(library_file(home));
    // Taken before the store opens the file, so the copy moved aside can be compared byte for
    // byte.
    const std::string spoiled = *read_file(library_file(home));
    auto store = Store::open(library_file(home));
    EXPECT_TRUE(store->on_disk());
    EXPECT_NE(store->notice().find(c.reason), std::string::npos) << store->notice();
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(home.folders.data)) {
      if (entry.path().filename().string().starts_with(std::string(Store::FILE_NAME) + ".broken-")) aside.push_back(entry.path());
    }
    // An assertion that ends the test, because aside[0] is read next.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*read_file(aside[0]), spoiled);
    EXPECT_NE(store->notice().find(to_utf8(aside[0])), std::string::npos) << store->notice();
    store->keep(job_named("new", "done", 1));
    store->flush();
    EXPECT_EQ(ids_of(store->history({}).entries), (std::vector<std::string>{"new"}));
  }
}

// Another program holds the file: its data stays whole, and this run still keeps its jobs.
TEST(Store, AFileLockedByAnotherConnectionLeavesAWorkingStore) {
  TempHome home;
  {
    auto store = Store::open(library_file(home));
    store->keep(job_named("kept", "done", 1));
    store->flush();
  }
  Database other(library_file(home));
  // In WAL mode BEGIN EXCLUSIVE alone still lets other connections read. Exclusive locking mode,
  // set before this connection first touches the database, shuts them out altogether.
  other.exec("PRAGMA locking_mode = EXCLUSIVE");
  other.exec("BEGIN EXCLUSIVE");
  auto store = Store::open(library_file(home));
  EXPECT_NE(store->notice().find("다른 프로그램이 파일을 잠그고 있습니다"), std::string::npos) << store->notice();
  store->keep(job_named("new", "done", 2));
  store->flush();
  // The kept job is missing here because it sits in the locked file, which this run cannot read.
  // The connection holding the lock then shows that its row is still there.
  EXPECT_EQ(ids_of(store->history({}).entries), (std::vector<std::string>{"new"}));
  auto held = other.prepare("SELECT id FROM jobs");
  ASSERT_TRUE(held.step());
  EXPECT_EQ(held.text(0), "kept");
}

#ifndef _WIN32
// A write that the disk cannot take fails alone, with a Korean message; what was stored
// stays, and the store goes on once there is room.
TEST(Store, AFullDiskFailsTheOneWriteAndLosesNothingStored) {
  TempHome home;
  auto store = Store::open(library_file(home));
  for (int i = 0; i < 20; ++i) store->keep(job_named("j" + std::to_string(i), "done", i + 1));
  store->flush();
  // By default this signal ends the process when a write passes the size limit; ignored, the write
  // fails with an error instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  // The limit leaves 4096 bytes beyond the present write-ahead log, far too little for the 4 MiB
  // title below. Only the soft limit drops; rlim_max is kept so that it can be raised again.
  const rlimit full{static_cast<rlim_t>(fs::file_size(fs::path(library_file(home)).concat("-wal")) + 4096), limit.rlim_max};
  setrlimit(RLIMIT_FSIZE, &full);
  StoredJob huge = job_named("huge", "done", 100);
  huge.title = std::string(4 << 20, 'x');
  store->keep(huge);
  store->flush();
  // Room is back before anything is checked, as the limit holds for every file this process
  // writes.
  setrlimit(RLIMIT_FSIZE, &limit);
  EXPECT_NE(store->write_failure().find("저장하지 못했습니다"), std::string::npos) << store->write_failure();
  EXPECT_FALSE(store->entry("huge"));
  store->keep(job_named("after", "done", 200));
  store->flush();
  // A write that succeeds clears the earlier failure.
  EXPECT_EQ(store->write_failure(), "");
  store.reset();
  auto reopened = Store::open(library_file(home));
  EXPECT_EQ(reopened->notice(), "");
  // The 20 first jobs and "after"; the huge one left nothing behind.
  EXPECT_EQ(all_pages(*reopened, {}).size(), 21u);
}
#endif

}  // namespace
}  // namespace dabori
