#include "api_fixture.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>

namespace dabori::test {

namespace {

const char* const ENGINE_SCRIPT = R"(#!/bin/sh
D='@DIR@'
printf '%s\n' "$*" >> "$D/runs.log"
out= prev= url= probe=
for a in "$@"; do
  [ "$prev" = --paths ] && out=$a
  [ "$a" = -J ] && probe=1
  prev=$a; url=$a
done
name=${url##*/}
case "$1" in
  --version) echo '@VERSION@'; exit 0 ;;
  -U) while [ ! -e "$D/gate.update" ]; do sleep 0.05; done
      echo 'Latest version: @VERSION@ from yt-dlp/yt-dlp'
      echo 'yt-dlp is up to date (@VERSION@ from yt-dlp/yt-dlp)'; exit 0 ;;
esac
if [ -n "$probe" ]; then
  case "$name" in
    gated*) echo $$ > "$D/pid.$name.$$"
            while [ ! -e "$D/gate.probe" ]; do sleep 0.05; done
            rm -f "$D/pid.$name.$$" ;;
  esac
  if [ -f "$D/docs/$name.json" ]; then cat "$D/docs/$name.json"; exit 0; fi
  echo "ERROR: [generic] $name: Unsupported URL: $url" >&2; exit 1
fi
progress() { printf '@D@\037%s\037%s\0371000\037NA\037250\0372\037NA\037NA\037NA\037NA\037%s\n' "$1" "$2" "$3"; }
case "$name" in
  slow*) progress downloading 100 "$name"; exec sleep 600 ;;
  tree*) sleep 600 & echo $! > "$D/pid.$name.helper"; echo $$ > "$D/pid.$name"
         progress downloading 100 "$name"; exec sleep 600 ;;
  subs*)
    progress downloading 500 '@TITLE@'
    sub="$out/@TITLE@.ko.srt"
    printf '1\n00:00:01,000 --> 00:00:02,000\n가나다라\n\n2\n00:00:02,500 --> 00:00:04,000\n마바사\n' > "$sub"
    echo "[info] Writing video subtitles to: $sub"
    progress finished 1000 '@TITLE@'
    printf '@F@%s\n' "$sub" ;;
esac
exit 0
)";

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string engine_script(const fs::path& dir) {
  std::string script = ENGINE_SCRIPT;
  replace_all(script, "@DIR@", dir.string());
  replace_all(script, "@VERSION@", ENGINE_VERSION);
  replace_all(script, "@TITLE@", SUB_TITLE);
  return script;
}

Answer answer_of(const httplib::Result& result) {
  if (!result) return Answer{0, nullptr, {}};
  return Answer{result->status, Json::parse(result->body, nullptr, false), result->body};
}

httplib::Client client_for(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(30);
  client.set_read_timeout(150);  // a probe may take up to 90 seconds
  return client;
}

}  // namespace

ApiTest::ApiTest() : engine_dir(home.root / "engine") {
  fs::create_directories(engine_dir / "docs");
  write_executable(home.user_bin() / YTDLP_NAME, engine_script(engine_dir));
  start();
}

ApiTest::~ApiTest() { stop_and_check(); }

void ApiTest::TearDown() {
  open_gate("update");  // a waiting engine update must not outlive the test
  stop_and_check();
}

void ApiTest::start() {
  if (wrapper.empty()) {
    program_ = std::make_unique<HeadlessProgram>(home, extra_env);
    return;
  }
  std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
  args.insert(args.end(), {DABORI_EXE, "--headless"});
  program_ = std::make_unique<HeadlessProgram>(home, extra_env, wrapper.front(), args);
}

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
    if (in >> pid) pids.push_back(pid);
  }
  return pids;
}

void ApiTest::stop_and_check() {
  if (!program_) return;
  expect_clean_stop(*program_);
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

std::vector<std::string> ApiTest::engine_runs() const {
  std::istringstream log(read_text(engine_dir / "runs.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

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
    const Json record = job(id);
    return record.is_object() && record["state"] == state;
  });
}

Json ApiTest::saved_settings() const {
  if (!fs::exists(CONFIG_PATH)) return nullptr;
  return Json::parse(read_text(CONFIG_PATH));
}

}  // namespace dabori::test
