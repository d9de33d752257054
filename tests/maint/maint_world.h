// One world per test process: a temporary home, a certificate authority, and one real
// HTTPS server that stands in for the GitHub API and both ffmpeg download hosts.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/maint/maint_internal.h"
#include "support/wait_for.h"
#include "support/routed_server.h"
#include "support/stand_in.h"
#include "support/temp_home.h"
#include "support/tls_ca.h"

namespace dabori::test {

inline const std::string STABLE_API = "/repos/yt-dlp/yt-dlp/releases/latest";
inline const std::string NIGHTLY_API = "/repos/yt-dlp/yt-dlp-nightly-builds/releases/latest";
inline const std::string ZIP_PATH_1 = "/ffmpeg/builds/ffmpeg-release-essentials.zip";
inline const std::string ZIP_PATH_2 = "/yt-dlp/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-win64-gpl.zip";
// This machine's Deno asset and its sum.
#ifdef _WIN32
inline const std::string DENO_ASSET = "deno-x86_64-pc-windows-msvc.zip";
#else
inline const std::string DENO_ASSET = "deno-x86_64-unknown-linux-gnu.zip";
#endif
inline const std::string DENO_ZIP = "/denoland/deno/releases/latest/download/" + DENO_ASSET;
inline const std::string DENO_SUM = DENO_ZIP + ".sha256sum";

class World {
 public:
  static World& get();

  TempHome home;
  fs::path root;    // scratch files of the tests
  fs::path sysbin;  // the only folder on PATH
  TestCa ca;           // Linux; on Windows the relay's own
  TestCa stranger_ca;  // trusted by nobody
  std::shared_ptr<Maintenance> maint;  // the tools' upkeep of the home, against the server

  // What the server answers on path; unknown paths get 404.
  void route(const std::string& path, Handler handler) { server_->route(path, std::move(handler)); }
  int hits(const std::string& path) { return server_->hits(path); }
  httplib::Headers last_headers(const std::string& path) { return server_->last_request(path).headers; }
  void reset_routes() { server_->reset(); }
  // While on, the release check's host is not trusted: the client trusts another authority
  // (Linux), or the host shows a certificate of an authority nobody trusts (Windows).
  void distrust_server(bool distrusted);

 private:
  World();

  std::unique_ptr<RoutedHttpsServer> server_;
  std::string stranger_origin_;  // Windows: the relay's port with the stranger's certificate
};

// The world's maintenance and folders.
inline Maintenance& maint() { return *World::get().maint; }
inline const Folders& folders() { return World::get().home.folders; }

// Fresh tools, routes and records for every test; waits for background work at the end.
class MaintTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  World& world = World::get();
};

// Waits until no maintenance task and no release check runs.
void settle(Maintenance& maintenance = maint());

// An engine stand-in: "--version" prints version (fails when empty), "-U" prints
// update_output and exits with update_code. Every run appends its arguments to log.
fs::path write_fake_engine(const fs::path& path, const std::string& version, const std::string& update_output,
                           int update_code = 0, const fs::path& log = {});
inline fs::path engine_in(const fs::path& folder) { return folder / YTDLP_NAME; }

// A JSON reply for the release query.
Handler json_reply(const std::string& body, int status = 200);
// A reply with the given bytes.
Handler bytes_reply(const std::string& bytes, const std::string& type = "application/octet-stream");

struct ZipMember {
  std::string name;
  std::string content;
  unsigned unix_mode = 0;  // the file type and mode a Unix zip records (0: none recorded)
  bool deflated = false;   // stored otherwise
};
// A zip archive made with libzip. Members in order: a name ending in "/" is a folder,
// anything else a file with that content.
std::string make_zip(const std::vector<ZipMember>& members);

// Every record of the task's end: the result, the failure, whether it was cancelled.
Json ended_task(const std::string& what, const std::string& message, const std::string& error, bool canceled = false);
// The record of a running step, which a cancel may end.
Json running_task(const std::string& what, int percent, const std::string& message, bool cancellable = true);
// The SHA-256 of the bytes in lower-case hex, as sha256sum prints it.
std::string sha256_hex(const std::string& bytes);
// A task's error: expected whole, or as its first lines when expected ends with a line feed
// (the failure's own text follows).
void expect_failure_text(const std::string& error, const std::string& expected);

}  // namespace dabori::test
