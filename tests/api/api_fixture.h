// The built program in --headless mode with a scripted engine in its user tool folder,
// and a JSON client for its API.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings/settings.h"
#include "support/headless.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

namespace dabori::test {

// The scripted engine, by the last part of the link it is given:
//   --version            prints ENGINE_VERSION
//   -U                   waits for the gate "update", then reports that it is up to date
//   -J <link>            prints docs/<name>.json, or an "ERROR:" line when there is none;
//                        for gated* it first leaves pid.<name>.<pid> and waits for the gate "probe"
//   download slow*       one progress line, then runs until it is killed
//   download tree*       the same, with a program of its own beside it (as ffmpeg would be);
//                        their pids in pid.<name> and pid.<name>.helper
//   download subs*       progress, a Hangul subtitle "한글 제목.ko.srt" in --paths, its final-file line
//   download (other)     ends at once having saved nothing
// Every run appends its arguments as one line to the run log.
inline constexpr const char* ENGINE_VERSION = "2025.01.01";
inline constexpr const char* SUB_TITLE = "한글 제목";

struct Answer {
  int status = 0;
  Json body;
  std::string text;  // the body as it came
};

class ApiTest : public ::testing::Test {
 protected:
  ApiTest();
  ~ApiTest() override;
  void TearDown() override;

  Answer get(const std::string& path);
  Answer post(const std::string& path, const Json& body) { return post_text(path, body.dump()); }
  Answer post_text(const std::string& path, const std::string& body);

  // Stops the program, checks that it ended cleanly, and starts it anew on the same home,
  // through `wrapper` and with `extra_env` when they are set.
  void restart();
  // SIGKILL: the program ends with no chance to clean up.
  void kill_program();
  int program_port() const;
  // The pids in the files of the engine's folder whose names begin with `prefix`.
  std::vector<long> pids_named(const std::string& prefix) const;

  void write_doc(const std::string& name, const Json& doc);
  void open_gate(const std::string& name);
  // The run log's lines, one per engine run.
  std::vector<std::string> engine_runs() const;
  // The run lines that contain `part`.
  std::vector<std::string> runs_with(const std::string& part) const;

  Json jobs() { return get("/api/jobs").body["jobs"]; }
  Json job(const std::string& id);  // the job record, null when it is not listed
  // Polls the job list until the job is in that state; false after the deadline.
  bool wait_for_state(const std::string& id, const std::string& state);
  Json saved_settings() const;  // config.json as it stands, null when absent

  TempHome home;
  fs::path engine_dir;
  std::vector<std::string> wrapper;  // a command that runs the rest of its arguments (prlimit …)
  fs::path program_exe = DABORI_EXE;  // the program that start() runs
  Env extra_env;

 private:
  void start();
  // SIGTERM, then the exit code must be 0 and the error output free of sanitizer reports.
  void stop_and_check();

  std::unique_ptr<HeadlessProgram> program_;
};


}  // namespace dabori::test
