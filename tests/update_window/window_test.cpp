// The self-update at start-up, through the installed program's stand-in: the progress
// window and the notice box on a virtual display, and the starts that show no window.
#include <signal.h>

#include <chrono>
#include <sstream>
#include <iostream>
#include <thread>

#include "support/headless.h"
#include "support/stand_in.h"
#include "support/virtual_display.h"
#include "update/update_world.h"
#include "update_ui/update_ui.h"

namespace dabori::test {
namespace {

const Versions& V = versions();

constexpr std::size_t INSTALLER_SIZE = 1000000;
// The build's own folder, which holds the _internal resources that each program folder links to.
const fs::path BUILD_DIR = fs::path(DABORI_EXE).parent_path();
// The middle of the skip button, from the window's top-left corner.
constexpr int SKIP_X = 466, SKIP_Y = 190;

// The stand-in copied into a program folder of its own, beside the build's resources.
struct ProgramFolder {
  // The folder must not exist yet, because copy_file refuses to overwrite. The executable is
  // copied, not linked, since /proc/self/exe would follow a link back to the build folder.
  explicit ProgramFolder(const fs::path& root, bool installed_by_setup = true) : folder(root / "app") {
    fs::create_directories(folder);
    exe = folder / "dabori";
    fs::copy_file(DABORI_INSTALLED_EXE, exe);
    fs::create_directory_symlink(BUILD_DIR / "_internal", folder / "_internal");
    // This file marks a folder made by the installer; without it the program declines to update
    // itself.
    if (installed_by_setup) write_text(folder / "unins000.exe", "the uninstaller");
  }
  fs::path folder;
  fs::path exe;
};

// A started program whose error output is kept, and shown when the test has failed.
class Running {
 public:
  // Starts the child and a thread that keeps emptying its error pipe, since a full pipe would
  // block the program. The thread holds its own shares of the child and the buffer.
  Running(const fs::path& exe, const Env& env)
      : child_(std::make_shared<Child>(std::vector<std::string>{exe.string()}, env, Streams::separate)),
        err_(std::make_shared<std::string>()),
        reader_([child = child_, err = err_] {
          char buf[4096];
          for (std::size_t n; (n = child->read_err(buf, sizeof buf)) > 0;) err->append(buf, n);
        }) {}
  // The order matters. Killing the child closes its end of the pipe, which ends the reader's loop;
  // joining first would wait as long as the program lives. After the join the buffer can be read
  // without a lock.
  ~Running() {
    child_->kill();
    child_->wait();
    reader_.join();
    if (::testing::Test::HasFailure()) std::cerr << "--- the program's error output ---\n" << *err_ << std::endl;
  }
  // Lets a Running be handed to helpers that take a Child, such as expect_serving().
  operator Child&() { return *child_; }
  long pid() const { return child_->pid(); }
  int wait() { return child_->wait(); }
  std::size_t read_out(char* buf, std::size_t n) { return child_->read_out(buf, n); }

 private:
  std::shared_ptr<Child> child_;
  std::shared_ptr<std::string> err_;
  // Must stay the last member: the thread starts during construction and uses the two above it.
  std::thread reader_;
};

class StartWithUpdate : public UpdateTest {
 protected:
  const std::string body = installer_bytes(INSTALLER_SIZE);
  fs::path handoff_marker = world.home.root / "handoff.txt";
  fs::path hold = world.home.root / "hold";
  std::unique_ptr<ProgramFolder> program_;

  void SetUp() override {
    // The base empties only the temporary folder; what these tests leave elsewhere in the home is
    // removed here.
    UpdateTest::SetUp();
    std::error_code ec;
    // ProgramFolder needs this gone before it can copy its executable.
    fs::remove_all(world.home.root / "app", ec);
    fs::remove(handoff_marker, ec);
    // A hold file left by an earlier test would let the next hand-off pass without waiting.
    fs::remove(hold, ec);
    // The program opens its page in the browser once it serves; here nothing opens.
    write_stand_in(world.home.root / "bin" / "xdg-open", Script());
  }

  // The caller picks the hash, so an offer can be made to fail verification by naming that of
  // other bytes.
  void offer(const std::string& sha, const std::string& path = "/setup.exe") {
    world.route("/check", serve_json(Json{{"update_available", true},
                                          {"latest_version", V.next},
                                          {"download", world.origin + path},
                                          {"sha256", sha}}
                                         .dump()));
  }

  Env program_env(const VirtualDisplay* display, bool only_instance = true) const {
    // Starts from this process's environment, so the temporary folder and the test certificate set
    // up by UpdateWorld reach the program too.
    Env env = process_env();
    env["HOME"] = world.home.home.string();
    env["LOCALAPPDATA"] = world.home.local.string();
    env["PATH"] = (world.home.root / "bin").string() + ":" + env["PATH"];
    env["DABORI_TEST_UPDATE_PORT"] = std::to_string(world.port);
    env["DABORI_TEST_HANDOFF"] = handoff_marker.string();
    env["NO_AT_BRIDGE"] = "1";
    // The program that starts after the update shows its page in browser mode: the web
    // view is not what these tests are about, and it is not built for ThreadSanitizer.
    env["DABORI_BROWSER_MODE"] = "1";
    // Left out, the program does not count as the only instance and skips the update.
    if (only_instance) env["DABORI_TEST_ONLY_INSTANCE"] = "1";
    if (display) env["DISPLAY"] = display->name;
    return env;
  }

  std::unique_ptr<Running> start(const ProgramFolder& program, const Env& env) const {
    return std::make_unique<Running>(program.exe, env);
  }

  // The program went on to serve: its address line came.
  static void expect_serving(Child& child) {
    // The signal goes out only after the address line has come, so the program is past its update
    // when it is asked to stop, and exit code 0 shows an orderly end.
    EXPECT_TRUE(read_first_line(child, 60).starts_with("http://127.0.0.1:"));
    ::kill(static_cast<pid_t>(child.pid()), SIGTERM);
    EXPECT_EQ(child.wait(), 0);
  }

  static std::string window_of(const VirtualDisplay& display) {
    std::string id;
    // A failed wait is recorded but does not stop the test; the caller then gets an empty id.
    EXPECT_TRUE(wait_for([&] {
      const auto ids = display.windows("dabori");
      if (!ids.empty()) id = ids.front();
      return !id.empty();
    }));
    return id;
  }

  // The update's own windows, told by their caption from the program's, which may show
  // as soon as the update has let it start.
  static std::vector<std::string> update_windows(const VirtualDisplay& display) {
    // The caption is anchored at both ends, so a window whose title merely contains it is not
    // counted. The UTF-8 locale lets a caption outside ASCII match.
    const auto [code, out] = display.run({"env", "LC_ALL=C.UTF-8", "xdotool", "search", "--onlyvisible", "--name",
                                          std::string("^") + UPDATE_CAPTION + "$"});
    std::vector<std::string> ids;
    // xdotool search exits with an error when nothing matches, so any non-zero code is read as no
    // window.
    if (code != 0) return ids;
    std::istringstream lines(out);
    for (std::string id; lines >> id;) ids.push_back(id);
    return ids;
  }

  bool logged(const std::string& start) const {
    // Callers poll this while the program is still starting, when the log may not be there yet.
    if (!fs::exists(UPDATE_LOG())) return false;
    for (const std::string& line : log_messages()) {
      // Compares only the beginning, so a caller can leave out the part that varies.
      if (line.starts_with(start)) return true;
    }
    return false;
  }

  void expect_no_partial() const {
    for (const auto& entry : fs::directory_iterator(world.tmp)) EXPECT_NE(entry.path().extension(), ".part");
  }

  // Clicks at a point of the window given from its top-left corner.
  static void click(const VirtualDisplay& display, const std::string& window, int x, int y) {
    const auto [code, out] = display.run({"xdotool", "mousemove", "--window", window, std::to_string(x),
                                          std::to_string(y), "click", "1"});
    EXPECT_EQ(code, 0) << out;
  }

  // Offers an installer served by `installer` under the hash `sha`, starts the program on
  // the display and waits for its window.
  struct Started {
    std::unique_ptr<Running> child;
    std::string window;
  };
  Started start_update(const VirtualDisplay& display, Handler installer, const std::string& sha,
                       const Env& extra = {}) {
    // Both routes have to stand before the program starts, because it asks for an update at once.
    world.route("/setup.exe", std::move(installer));
    offer(sha);
    program_ = std::make_unique<ProgramFolder>(world.home.root);
    Env env = program_env(&display);
    // Applied last, so a test's own values win over the defaults.
    for (const auto& [k, v] : extra) env[k] = v;
    Started started{start(*program_, env), ""};
    started.window = window_of(display);
    return started;
  }

  // Slowly: 150 ms for each 64 KiB piece, over a minute for the whole, so that a window gone
  // within AT_ONCE went at once on however slow a machine.
  Handler slow_installer(bool with_length) const {
    // 32,000,000 bytes make 489 pieces, about 73 seconds at 150 ms each, well beyond the 30
    // allowed for closing.
    return serve_body(installer_bytes(32 * INSTALLER_SIZE), with_length, 150);
  }
  static constexpr std::chrono::seconds AT_ONCE{30};

  static void close_box(const VirtualDisplay& display, const std::string& window) {
    const auto [code, out] = display.run({WM_DELETE_EXE, window});
    EXPECT_EQ(code, 0) << out;
  }
};

TEST_F(StartWithUpdate, SkipDuringTheDownloadStartsTheProgramAtOnce) {
  // Declared first in order to go last: the program is killed before the display it draws on
  // disappears.
  VirtualDisplay display;
  auto [child, window] = start_update(display, slow_installer(true), sha256_hex(body));
  // The click has to fall into a running download, so the test waits for the request first.
  ASSERT_TRUE(wait_for([&] { return world.hits("/setup.exe") > 0; }));
  // About eight pieces arrive in this time, half a megabyte, so the picture shows a download under
  // way.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  display.screenshot(screenshot_path("update-downloading.png"));

  click(display, window, SKIP_X, SKIP_Y);
  // Looks for the update's caption only, since the program's own window may already be up.
  EXPECT_TRUE(wait_for([&] { return update_windows(display).empty(); }, AT_ONCE));
  // Does not use expect_serving(), which would end the program; it has to keep running while the
  // worker's partial file is watched below.
  EXPECT_TRUE(read_first_line(*child, 60).starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(logged("사용자가 이번 실행의 자동 업데이트를 건너뜀"));
  // The worker gives up at its next chunk, beside the running program.
  EXPECT_TRUE(wait_for([&] {
    for (const auto& entry : fs::directory_iterator(world.tmp)) {
      if (entry.path().extension() == ".part") return false;
    }
    return true;
  }));
  ::kill(static_cast<pid_t>(child->pid()), SIGTERM);
  EXPECT_EQ(child->wait(), 0);
  EXPECT_FALSE(record_exists());  // a skip counts no attempt
}

TEST_F(StartWithUpdate, CloseBoxWithoutSizeCountsMegabytesAndCancels) {
  VirtualDisplay display;
  // Sent without a length, so the window can count megabytes but has no percentage to show.
  auto [child, window] = start_update(display, slow_installer(false), sha256_hex(body));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  display.screenshot(screenshot_path("update-downloading-no-size.png"));

  close_box(display, window);
  EXPECT_TRUE(wait_for([&] { return update_windows(display).empty(); }, AT_ONCE));
  expect_serving(*child);
  EXPECT_TRUE(logged("사용자가 이번 실행의 자동 업데이트를 건너뜀"));
  EXPECT_FALSE(record_exists());
}

TEST_F(StartWithUpdate, FailedDownloadShowsItThenStartsAndCounts) {
  VirtualDisplay display;
  // The file arrives complete in about 1.6 seconds and then fails, because the hash is that of
  // another text.
  auto [child, window] = start_update(display, serve_body(body, true, 100), sha256_hex("another installer"));
  // Waits for the log line, not for a fixed time: the failure text stays only 1.5 seconds, and the
  // picture has to be taken within it.
  ASSERT_TRUE(wait_for([&] { return logged("내려받기·검증 실패: "); }));
  display.screenshot(screenshot_path("update-failed.png"));
  expect_serving(*child);
  EXPECT_TRUE(update_windows(display).empty());
  EXPECT_TRUE(logged("내려받기·검증 실패: 오류: 무결성 검증 실패(해시 불일치) — 실행하지 않았습니다."));
  // Reads the record that the program wrote, since both processes use the same home. A failed
  // download counts as an attempt, unlike a skip.
  EXPECT_EQ(load_state()["tries"], 1);
  expect_no_partial();
}

TEST_F(StartWithUpdate, SuccessfulHandOffEndsTheProcessWithExitCodeZero) {
  VirtualDisplay display;
  auto [child, window] =
      start_update(display, serve_body(body, true, 20), sha256_hex(body), {{"DABORI_TEST_HANDOFF_HOLD", hold.string()}});
  ASSERT_TRUE(wait_for([&] { return fs::exists(handoff_marker); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  display.screenshot(screenshot_path("update-installing.png"));

  // While installing, neither the close box nor the skip button does anything.
  close_box(display, window);
  click(display, window, SKIP_X, SKIP_Y);
  // Gives the two requests time to take effect, or the checks would pass merely by being early.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(update_windows(display).size(), 1u);
  EXPECT_FALSE(logged("사용자가"));

  write_text(hold, "go");
  // Waiting for the exit also makes sure that the marker is fully written before it is read.
  EXPECT_EQ(child->wait(), 0);
  char byte;
  // Reading 0 bytes means that the output ended with nothing in it, so no address line was
  // printed.
  EXPECT_EQ(child->read_out(&byte, 1), 0u) << "the program served after a hand-off";
  const std::string marker = read_text(handoff_marker);
  // The name carries the process number of the program, not of this test, so only the folder is
  // taken from setup_dest().
  const fs::path installer = setup_dest(V.next).parent_path() / ("dabori_update_" + underscored(V.next) + "_" + std::to_string(child->pid()) + ".exe");
  EXPECT_EQ(marker, installer.string() + "\n" + V.next + "\n");
  EXPECT_EQ(read_text(installer), body);
  const Json record = load_state();
  EXPECT_EQ(record["target"], V.next);
  // A successful hand-off counts as an attempt as well.
  EXPECT_EQ(record["tries"], 1);
  EXPECT_TRUE(logged("자동 진행 — v" + V.running + " → v" + V.next));
  EXPECT_TRUE(logged("설치 시도 target=" + V.next + " tries=1"));
}

TEST_F(StartWithUpdate, FailedHandOffShowsItThenStarts) {
  VirtualDisplay display;
  auto [child, window] = start_update(display, serve_body(body), sha256_hex(body), {{"DABORI_TEST_HANDOFF_FAIL", "1"}});
  ASSERT_TRUE(wait_for([&] { return logged("설치 실행 실패: "); }));
  display.screenshot(screenshot_path("update-handoff-failed.png"));
  expect_serving(*child);
  EXPECT_TRUE(logged("설치 실행 실패: RuntimeError: stand-in hand-off failed"));
  EXPECT_EQ(load_state()["tries"], 1);
}

TEST_F(StartWithUpdate, ManualReleaseShowsTheNoticeOnce) {
  VirtualDisplay display;
  // The release is newer but closed to automatic updates, so a notice is expected in place of the
  // download.
  world.route("/check", serve_json(R"({"update_available": true, "auto_update_allowed": false,
                                       "latest_version": ")" + V.next + R"(", "notice": "보안 수정이 들어 있습니다."})"));
  ProgramFolder program(world.home.root);
  auto child = start(program, program_env(&display));
  const std::string box = window_of(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  display.screenshot(screenshot_path("update-notice.png"));
  EXPECT_TRUE(logged("자동 건너뜀 — 이번 회차는 수동 설치 대상 — 서버 지정"));
  // With --sync the key is sent only after the box has the focus; otherwise Return could go
  // nowhere and the box would stay open.
  const auto [code, out] = display.run({"xdotool", "windowfocus", "--sync", box, "key", "Return"});
  EXPECT_EQ(code, 0) << out;
  expect_serving(*child);

  // Nobody answers a box this time, so the address line comes only if none is shown.
  auto again = start(program, program_env(&display));
  expect_serving(*again);
  // The server was asked on both starts, so it is the record of the version seen that keeps the
  // second one quiet.
  EXPECT_EQ(world.hits("/check"), 2);
  EXPECT_EQ(record_bytes(), R"({"seen": ")" + V.next + R"("})");
}

TEST_F(StartWithUpdate, SmallScreenPutsTheWindowTopLeft) {
  // Smaller than the window of 560 by 258 in both directions. Centring would give -40 and -9, so
  // the position has to be held at 0,0.
  VirtualDisplay display(480, 240);
  auto [child, window] = start_update(display, slow_installer(true), sha256_hex(body));
  const auto [code, geometry] = display.run({"xdotool", "getwindowgeometry", window});
  EXPECT_NE(geometry.find("Position: 0,0"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 560x258"), std::string::npos) << geometry;
  close_box(display, window);
  expect_serving(*child);
}

TEST_F(StartWithUpdate, UnreachableServerShowsNoWindow) {
  VirtualDisplay display;
  ProgramFolder program(world.home.root);
  Env env = program_env(&display);
  // Nothing is expected to listen on port 1, so the query fails.
  env["DABORI_TEST_UPDATE_PORT"] = "1";
  auto child = start(program, env);
  EXPECT_TRUE(read_first_line(*child, 60).starts_with("http://127.0.0.1:"));
  // Checked while the program still runs, since after its end there would be no window in any
  // case.
  EXPECT_TRUE(update_windows(display).empty());
  ::kill(static_cast<pid_t>(child->pid()), SIGTERM);
  EXPECT_EQ(child->wait(), 0);
  const std::vector<std::string> lines = log_messages();
  // Asserted, because the next line reads the first element.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("서버 질의 실패: ")) << lines[0];
}

TEST_F(StartWithUpdate, LocalReasonsAskNoServer) {
  // An update is on offer throughout, so a program that did ask would show up in the hit count at
  // the end.
  world.route("/check", serve_json(R"({"update_available": true})"));
  struct Case {
    std::string name;
    Env extra;
    bool only_instance;
    bool installed_by_setup;
    std::string line;
  };
  // Each row breaks a single condition and leaves the others met, so the logged reason can come
  // only from that one.
  for (const Case& c : std::vector<Case>{
           {"switched off", {{"DABORI_NO_AUTOUPDATE", "1"}}, true, true, "자동 건너뜀 — 환경변수 DABORI_NO_AUTOUPDATE=1 로 꺼짐"},
           {"second instance", {}, false, true, "자동 건너뜀 — 다른 다보리가 실행 중이거나 확인 불가"},
           {"copied folder", {}, true, false, "자동 건너뜀 — 설치관리자로 설치된 폴더가 아님(수동 설치 필요)"}}) {
    std::error_code ec;
    // Cleared for each row, so that the log must hold exactly the one line expected.
    fs::remove(UPDATE_LOG(), ec);
    fs::remove_all(world.home.root / "app", ec);
    ProgramFolder program(world.home.root, c.installed_by_setup);
    Env env = program_env(nullptr, c.only_instance);
    for (const auto& [k, v] : c.extra) env[k] = v;
    HeadlessProgram running(world.home, env, program.exe);
    expect_clean_stop(running);
    EXPECT_EQ(log_messages(), std::vector<std::string>{c.line}) << c.name;
  }
  // A development build never asks either.
  fs::remove(UPDATE_LOG());
  HeadlessProgram development(world.home, {{"DABORI_TEST_UPDATE_PORT", std::to_string(world.port)}});
  expect_clean_stop(development);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"자동 건너뜀 — 개발 실행(EXE 가 아님)"});
  // Covers all four starts: the three rows and the development build.
  EXPECT_EQ(world.hits("/check"), 0);
}

}  // namespace
}  // namespace dabori::test
