/*
 * Runs the program headless against a scripted engine and talks to it over HTTP on the loopback
 * address. The constructor writes the engine's script before it starts the program; each request
 * then makes a fresh client for the current port, so a restart needs no further care. Tests and
 * engine share one folder: the script leaves its run log and pid files there, and the tests put
 * gates and documents in it. Every ending except kill_program goes through stop_and_check.
 */
#include "api_fixture.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "support/stand_in.h"

namespace dabori::test {

namespace {

// The engine that api_fixture.h describes.
Script engine_script(const fs::path& dir) {
  const std::string title = SUB_TITLE;
  // Named as the platform's engine names it, with the platform's separator.
  const std::string sub = to_utf8(fs::path("{out}") / from_utf8(title + ".ko.srt"));
  return Script()
      .control(to_utf8(dir))
      .always(Steps().append("{control}/runs.log", "{args}\n"))
      .on({.first = "--version"}, Steps().line(ENGINE_VERSION))
      .on({.first = "-U"}, Steps()
                               .gate("update")
                               .line(std::string("Latest version: ") + ENGINE_VERSION + " from yt-dlp/yt-dlp")
                               .line(std::string("yt-dlp is up to date (") + ENGINE_VERSION + " from yt-dlp/yt-dlp)"))
      .on({.arg = "-J", .name = "gated*"}, Steps()
                                                .write("{control}/pid.{name}.{pid}", "{pid}\n")
                                                .gate("probe")
                                                .line("ERROR: [generic] {name}: Unsupported URL: {url}", Stream::err)
                                                .exit(1))
      .on({.arg = "-J", .marked = "docs/{name}.json"}, Steps().cat("{control}/docs/{name}.json"))
      .on({.arg = "-J"}, Steps().line("ERROR: [generic] {name}: Unsupported URL: {url}", Stream::err).exit(1))
      .on({.name = "slow*"}, Steps().progress("downloading", 100, 1000, "{name}").sleep(600))
      .part("helper", Steps().sleep(600))
      .on({.name = "tree*"}, Steps()
                                 .spawn("helper", "pid.{name}.helper")
                                 .write("{control}/pid.{name}", "{pid}\n")
                                 .progress("downloading", 100, 1000, "{name}")
                                 .sleep(600))
      .on({.name = "subs*"}, Steps()
                                 .progress("downloading", 500, 1000, title)
                                 .write(sub, "1\n00:00:01,000 --> 00:00:02,000\n가나다라\n\n"
                                             "2\n00:00:02,500 --> 00:00:04,000\n마바사\n")
                                 .line("[info] Writing video subtitles to: " + sub)
                                 .progress("finished", 1000, 1000, title)
                                 .final_file(sub));
}

Answer answer_of(const httplib::Result& result) {
  // A request that got no response at all becomes status 0 with a null body, so the test fails on
  // its status check instead of reading an empty result.
  if (!result) return Answer{0, nullptr, {}};
  // With exceptions turned off, a body that is no JSON parses to a discarded value; the raw text
  // is kept beside it.
  return Answer{result->status, Json::parse(result->body, nullptr, false), result->body};
}

httplib::Client client_for(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(30);
  client.set_read_timeout(150);  // a probe may take up to 90 seconds
  return client;
}

}  // namespace

// engine_dir is built from home, so home must stay declared before it. The program starts here
// while wrapper and extra_env are still empty: a test that sets them has to call restart().
ApiTest::ApiTest() : engine_dir(home.root / "engine") {
  fs::create_directories(engine_dir / "docs");
  write_stand_in(home.user_bin() / YTDLP_NAME, engine_script(engine_dir));
  start();
}

ApiTest::~ApiTest() { stop_and_check(); }

void ApiTest::TearDown() {
  open_gate("update");  // a waiting engine update must not outlive the test
  stop_and_check();
}

void ApiTest::start() {
  if (wrapper.empty()) {
    program_ = std::make_unique<HeadlessProgram>(home, extra_env, program_exe);
    return;
  }
  // With a wrapper of {"prlimit", "--nofile=64"} the command is prlimit and its arguments are
  // --nofile=64, the program's path and --headless.
  std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
  args.insert(args.end(), {to_utf8(program_exe), "--headless"});
  program_ = std::make_unique<HeadlessProgram>(home, extra_env, wrapper.front(), args);
}

// Leaves out the clean-stop check, which a killed program cannot pass. Until restart() there is no
// program_, so no request may be sent and program_port() may not be called.
void ApiTest::kill_program() {
  program_->kill_now();
  program_.reset();
}

int ApiTest::program_port() const { return program_->port; }

std::vector<long> ApiTest::pids_named(const std::string& prefix) const {
  std::vector<long> pids;
  for (const auto& entry : fs::directory_iterator(engine_dir)) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    std::ifstream in(entry.path());
    long pid = 0;
    // A file without a readable number, such as one just created and still empty, adds nothing, so
    // a caller can poll. The pids come in no fixed order.
    if (in >> pid) pids.push_back(pid);
  }
  return pids;
}

void ApiTest::stop_and_check() {
  if (!program_) return;
  expect_clean_stop(*program_);
  // The reset makes a second call do nothing, as when the destructor follows TearDown.
  program_.reset();
}

Answer ApiTest::get(const std::string& path) { return answer_of(client_for(program_->port).Get(path)); }

Answer ApiTest::post_text(const std::string& path, const std::string& body) {
  return answer_of(client_for(program_->port).Post(path, body, "application/json"));
}

void ApiTest::restart() {
  stop_and_check();
  start();
}

void ApiTest::write_doc(const std::string& name, const Json& doc) {
  write_text(engine_dir / "docs" / (name + ".json"), doc.dump());
}

void ApiTest::open_gate(const std::string& name) { write_text(engine_dir / ("gate." + name), ""); }

// The log is never cleared here, so after a restart() it still holds the runs from before.
std::vector<std::string> ApiTest::engine_runs() const {
  std::istringstream log(read_text(engine_dir / "runs.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

// A plain search for a substring: a caller ends an argument with a space so that "--playlist-items
// 9 " does not match 90 too.
std::vector<std::string> ApiTest::runs_with(const std::string& part) const {
  std::vector<std::string> found;
  for (const std::string& line : engine_runs()) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

Json ApiTest::job(const std::string& id) {
  for (const Json& record : jobs()) {
    if (record["id"] == id) return record;
  }
  return nullptr;
}

bool ApiTest::wait_for_state(const std::string& id, const std::string& state) {
  return wait_for([&] {
    // Each poll fetches the list anew; a job that is not listed counts as not there yet.
    const Json record = job(id);
    return record.is_object() && record["state"] == state;
  });
}

Json ApiTest::saved_settings() const {
  if (!fs::exists(home.folders.config)) return nullptr;
  return Json::parse(read_text(home.folders.config));
}

}  // namespace dabori::test
