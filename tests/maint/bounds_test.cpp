// The bounds of tool installs against a real HTTPS server: oversized, stalling and trickling
// downloads, archives that expand too far or hold links, tools that do not run, and a cancel.
// The old tools stay in place through all of them.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "maint_world.h"

namespace dabori::test {
namespace {

constexpr std::size_t MIB = 1048576;
const std::string TRY_LATER = "\n→ 잠시 뒤 다시 시도해 주세요.";
const std::string CANCELED = "취소했습니다. 설치된 도구는 바뀌지 않았습니다.";

// A server-side wait that the test ends: a stalled body holds its handler until then.
struct Hold {
  std::mutex mutex;
  std::condition_variable wake;
  bool released = false;

  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      released = true;
    }
    wake.notify_all();
  }
};

Handler sized_body(std::size_t size) {
  return [size](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(size, 'z'), "application/zip");
  };
}

// A body without a length: `first` bytes at once, then the rest as `pace` gives it.
Handler chunked_body(std::size_t first, std::function<bool(httplib::DataSink&)> pace) {
  return [first, pace](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/zip", [first, pace](std::size_t offset, httplib::DataSink& sink) {
      if (offset < first) return sink.write(std::string(first, 'z').data(), first);
      return pace(sink);
    });
  };
}

// The runtime the tests install, and one there before.
std::string runtime_saying(const std::string& version) {
  return stand_in_bytes(
      Script().on({.first = "--version"}, Steps().line("deno " + version + " (stable, release, x86_64)")).on({}, Steps().exit(1)));
}

fs::path installed_deno() { return folders().user_bin / DENO_NAME; }

// The old runtime in the tool folder; every case checks that it is still there and runs.
std::string put_old_runtime() {
  write_stand_in(installed_deno(), Script().on({.first = "--version"}, Steps().line("deno 1.46.0 (stable)")));
  return read_text(installed_deno());
}

void serve_runtime(const std::string& zip) {
  World::get().route(DENO_SUM, bytes_reply(sha256_hex(zip) + "  " + DENO_ASSET + "\n"));
  World::get().route(DENO_ZIP, bytes_reply(zip));
}

Json install_deno() {
  maint().install_deno();
  settle();
  return maint().maint_record();
}

void expect_old_runtime_kept(const std::string& old) {
  EXPECT_EQ(read_text(installed_deno()), old);
  EXPECT_EQ(_deno_version(to_utf8(installed_deno()), 30), "1.46.0");
  EXPECT_FALSE(fs::exists(_part_path(installed_deno())));
  EXPECT_FALSE(fs::exists(folders().data / "_deno_dl.zip"));
}

using DownloadBounds = MaintTest;

TEST_F(DownloadBounds, EachBoundEndsTheDownloadInItsOwnWords) {
  MaintLimits narrow;
  narrow.deno_bytes = MIB;
  narrow.stall_seconds = 1;
  narrow.download_seconds = 3;
  maint().set_limits(narrow);
  const auto trickle = [](httplib::DataSink& sink) {
    // A byte every tenth of a second, until the client hangs up or a minute passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return sink.write("z", 1);
  };
  auto hold = std::make_shared<Hold>();
  const struct {
    std::string name;
    Handler body;
    std::string error;
  } cases[] = {
      {"announced size past the bound", sized_body(3 * MIB), "내려받을 파일이 (3MB) 너무 커서 그만두었습니다. 많아야 1MB입니다."},
      {"unannounced body past the bound",
       chunked_body(64 * 1024, [](httplib::DataSink& sink) { return sink.write(std::string(MIB, 'z').data(), MIB); }),
       "내려받을 파일이 너무 커서 그만두었습니다. 많아야 1MB입니다."},
      {"no byte for the stall time", chunked_body(1000, [hold](httplib::DataSink&) {
         hold->wait();
         return false;
       }),
       "1초 동안 받은 것이 없어 내려받기를 그만두었습니다."},
      {"a trickle past the whole time", chunked_body(1000, trickle), "3초 안에 다 받지 못해 내려받기를 그만두었습니다."},
  };
  const std::string old = put_old_runtime();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.route(DENO_SUM, bytes_reply(std::string(64, 'a') + "  " + DENO_ASSET + "\n"));
    world.route(DENO_ZIP, c.body);
    EXPECT_EQ(install_deno(), ended_task("deno", "", c.error));
    expect_old_runtime_kept(old);
  }
  hold->release();
}

using MaintCancel = MaintTest;

TEST_F(MaintCancel, ADownloadStopsAndTheOldRuntimeStays) {
  const std::string old = put_old_runtime();
  auto hold = std::make_shared<Hold>();
  world.route(DENO_SUM, bytes_reply(std::string(64, 'a') + "  " + DENO_ASSET + "\n"));
  // A mebibyte of three, then nothing until the test ends. Announced, as WinHTTP under wine
  // hands on the start of a chunked body only slowly.
  world.route(DENO_ZIP, [hold](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(3 * MIB, "application/zip",
                                  [hold](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset < MIB) return sink.write(std::string(MIB, 'z').data(), MIB);
                                    hold->wait();
                                    return false;
                                  });
  });
  maint().install_deno();
  const Json held = running_task("deno", 85 / 3, "내려받는 중 · 1MB / 3MB");
  ASSERT_TRUE(wait_for([&] { return maint().maint_record() == held; })) << maint().maint_record();
  maint().cancel_task();
  settle();
  hold->release();
  EXPECT_EQ(maint().maint_record(), ended_task("deno", CANCELED, "", true));
  expect_old_runtime_kept(old);
}

using NewToolCheck = MaintTest;

// A runtime replaces the old one only when it runs; a link in the archive never becomes one.
TEST_F(NewToolCheck, OnlyARuntimeThatRunsReplacesTheOldOne) {
  const std::string not_running = "새로 받은 JS 엔진(Deno)이 실행되지 않아 설치하지 않았습니다. 쓰던 도구는 그대로 둡니다.";
  const struct {
    std::string name;
    std::string zip;
    std::string error;
  } cases[] = {
      {"not a program", make_zip({{DENO_NAME, "\x7f" "ELF but cut short"}}), not_running + TRY_LATER},
      {"a program that fails", make_zip({{DENO_NAME, stand_in_bytes(Steps().exit(2))}}), not_running + TRY_LATER},
      // What a release made on Unix holds for a link: the target's text, 7 bytes here.
      {"a link", make_zip({ZipMember{DENO_NAME, "../deno", 0120777}}),
       "압축 파일 안의 " + std::string(DENO_NAME) + " 항목이 보통 파일이 아니라서(링크 등) 설치하지 않았습니다."},
  };
  const std::string old = put_old_runtime();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_runtime(c.zip);
    EXPECT_EQ(install_deno(), ended_task("deno", "", c.error));
    expect_old_runtime_kept(old);
    EXPECT_EQ(deno_path(folders()), to_utf8(installed_deno()));
  }
}

TEST_F(NewToolCheck, ALinkWhereTheNewToolIsWrittenIsNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "links need privileges on Windows";
#endif
  const fs::path elsewhere = world.root / "elsewhere";
  write_text(elsewhere, "someone else's file");
  fs::create_symlink(elsewhere, _part_path(installed_deno()));
  const std::string runtime = runtime_saying("2.1.4");
  serve_runtime(make_zip({{DENO_NAME, runtime}}));
  EXPECT_EQ(install_deno(), ended_task("deno", "JS 엔진(Deno) 2.1.4 설치 완료", ""));
  EXPECT_EQ(read_text(elsewhere), "someone else's file");
  EXPECT_FALSE(fs::is_symlink(installed_deno()));
  EXPECT_EQ(read_text(installed_deno()), runtime);
}

using ArchiveBounds = MaintTest;

TEST_F(ArchiveBounds, AnArchiveThatExpandsTooFarInstallsNothing) {
  MaintLimits narrow;
  narrow.entry_bytes = MIB;
  narrow.extracted_bytes = 3 * MIB / 2;
  narrow.archive_entries = 8;
  maint().set_limits(narrow);
  const std::string zeros(900 * 1024, '\0');
  std::vector<ZipMember> many;
  for (int i = 0; i < 9; ++i) many.push_back({"doc/" + std::to_string(i) + ".html", "x"});
  many.push_back({DENO_NAME, "x"});
  const struct {
    std::string name;
    std::vector<ZipMember> members;
    std::string error;
  } cases[] = {
      // 2 MiB of zeros in a zip of a few kilobytes.
      {"one member past its bound", {{DENO_NAME, std::string(2 * MIB, '\0'), 0, true}},
       "압축을 풀면 " + std::string(DENO_NAME) + " 파일이 1MB를 넘어 설치하지 않았습니다."},
      // A later member of the same name counts too.
      {"members together past the bound", {{"a/" + std::string(DENO_NAME), zeros, 0, true}, {DENO_NAME, zeros, 0, true}},
       "압축을 풀면 모두 1MB를 넘어 설치하지 않았습니다."},
      {"too many members", many, "압축 파일의 항목이 너무 많아(10개, 많아야 8개) 설치하지 않았습니다."},
  };
  const std::string old = put_old_runtime();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = make_zip(c.members);
    EXPECT_LT(zip.size(), 64 * 1024u);
    serve_runtime(zip);
    EXPECT_EQ(install_deno(), ended_task("deno", "", c.error));
    expect_old_runtime_kept(old);
  }
}

}  // namespace
}  // namespace dabori::test
