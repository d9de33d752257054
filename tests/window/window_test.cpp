// The real program on a virtual display: its own window, browser mode with the control
// window, and the size service against the real window.
#include <gtest/gtest.h>

#include <signal.h>

#include <optional>

#include <httplib.h>

#include "support/desktop_session.h"
#include "support/fake_engine.h"
#include "support/stand_in.h"
#include "support/wait_for.h"
#include "platform/platform.h"
#include "support/headless.h"
#include "support/process_probe.h"
#include "support/temp_home.h"

namespace dabori {
namespace {

using test::HeadlessProgram;
using test::TempHome;
using test::VirtualDesktop;

const std::string TITLE = std::string(APP_NAME) + " v" + APP_VERSION;
constexpr int SCREEN_W = 1280;
constexpr int SCREEN_H = 1024;

// An engine that runs until it is killed, with an ffmpeg stand-in below it; each notes its pid.
void install_endless_engine(const TempHome& home) {
  const fs::path pids = home.root / "pids";
  fs::create_directories(pids);
  test::write_stand_in(home.user_bin() / YTDLP_NAME,
                       test::Script()
                           .control(to_utf8(pids))
                           .on({.first = "--version"}, test::Steps().line("2025.01.01"))
                           .on({}, test::Steps().write("{control}/engine", "{pid}\n").spawn("ffmpeg", "ffmpeg").wait_children())
                           .part("ffmpeg", test::Steps().sleep(600)));
}

// The engine and the ffmpeg stand-in, once both run.
std::vector<long> running_engine(const TempHome& home) {
  std::vector<long> pids;
  test::wait_for([&] {
    pids.clear();
    for (const char* name : {"engine", "ffmpeg"}) {
      const std::string text = test::read_text(home.root / "pids" / name);
      if (text.empty()) return false;
      pids.push_back(std::stol(text));
    }
    return true;
  }, std::chrono::seconds(60));
  return pids;
}

class Program {
 public:
  Program(const VirtualDesktop& desktop, const TempHome& home, Env extra = {})
      : program(home, desktop.env(std::move(extra)), DABORI_EXE, {}), client("127.0.0.1", program.port) {
    client.set_read_timeout(60);
  }

  nlohmann::json post(const std::string& path, const nlohmann::json& body) {
    const auto reply = client.Post(path, body.dump(), "application/json");
    return reply ? nlohmann::json::parse(reply->body, nullptr, false) : nlohmann::json();
  }

  void start_download() {
    ASSERT_EQ(post("/api/download", {{"urls", {"https://v.test/a"}}})["ok"], true);
  }

  // The program ends by itself within the limit, with code 0 and nothing reported.
  void expect_ended() {
    EXPECT_TRUE(program.child().wait_for(60)) << "still running";
    test::expect_clean_stop(program);
  }

  HeadlessProgram program;
  httplib::Client client;
};

// What the window manager sends when its close button is pressed: WM_DELETE_WINDOW.
void close_window(const VirtualDesktop& desktop, const std::string& id) {
  const auto [code, out] = desktop.screen.run({WM_DELETE_EXE, id});
  ASSERT_EQ(code, 0) << out;
}

void expect_dead(const std::vector<long>& pids) {
  for (long pid : pids) {
    EXPECT_TRUE(test::wait_for([&] { return !test::process_alive(pid); })) << pid;
  }
}

TEST(WindowMode, ShowsThePageAndClosingItEndsEverything) {
  const struct {
    const char* name;
    bool by_signal;
  } ways[] = {{"the window manager's close", false}, {"SIGTERM", true}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    VirtualDesktop desktop(SCREEN_W, SCREEN_H);
    TempHome home;
    install_endless_engine(home);
    Program program(desktop, home);
    const std::string window = desktop.wait_window(TITLE);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(desktop.window_size(window), (std::pair<int, int>{1000, 880}));
    EXPECT_TRUE(test::wait_for([&] { return desktop.colours(window) > 100; }, std::chrono::seconds(60)))
        << "the page never painted";
    if (!way.by_signal) desktop.screenshot(window, "window-1000x880");

    program.start_download();
    const std::vector<long> engine = running_engine(home);
    ASSERT_EQ(engine.size(), 2u);
    if (way.by_signal) {
      ::kill(static_cast<pid_t>(program.program.child().pid()), SIGTERM);
    } else {
      close_window(desktop, window);
    }
    program.expect_ended();
    expect_dead(engine);
    // The display server lets go of the window once it has seen the program's connection end.
    EXPECT_TRUE(test::wait_for([&] { return desktop.window_gone(window); }));
  }
}

TEST(WindowMode, AWebViewThatFailsAgainAfterItsReloadGivesWayToBrowserMode) {
  VirtualDesktop desktop(SCREEN_W, SCREEN_H);
  TempHome home;
  const fs::path opened = home.root / "opened";
  fs::create_directories(home.root / "bin");
  test::write_stand_in(home.root / "bin" / "xdg-open", test::Steps().write(to_utf8(opened), "{1}"));
  Program program(desktop, home, {{"PATH", to_utf8(home.root / "bin") + ":" + env_text("PATH")}});
  const std::string window = desktop.wait_window(TITLE);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(test::wait_for([&] { return desktop.colours(window) > 100; }, std::chrono::seconds(60)));
  const auto web_process = [&] {
    const auto found = test::descendants_named(program.program.child().pid(), "WebKitWebProces");
    return found.empty() ? 0L : found.front();
  };
  const long first = web_process();
  ASSERT_NE(first, 0);

  // The first death is mended by a reload in a new web process.
  ::kill(static_cast<pid_t>(first), SIGKILL);
  long second = 0;
  ASSERT_TRUE(test::wait_for([&] { return (second = web_process()) != 0 && second != first; },
                             std::chrono::seconds(60)));
  // Killed while WebKit still starts it, a web process takes the program with it: the new
  // one is up once it has laid out the page's text.
  ASSERT_TRUE(test::wait_for([&] { return test::read_text("/proc/" + std::to_string(second) + "/maps").find("/fonts/") !=
                                          std::string::npos; },
                             std::chrono::seconds(60)));
  EXPECT_FALSE(desktop.window_gone(window));
  EXPECT_TRUE(test::read_text(opened).empty());

  // The next gives way to the browser and the control window.
  ::kill(static_cast<pid_t>(second), SIGKILL);
  EXPECT_TRUE(test::wait_for([&] { return test::read_text(opened) == program.program.address; },
                             std::chrono::seconds(60)));
  std::string control;
  EXPECT_TRUE(test::wait_for([&] { return !(control = desktop.wait_window(TITLE)).empty() && control != window; },
                             std::chrono::seconds(60)))
      << "the page's window still shows";
  if (control.empty()) {
    program.program.stop();
    FAIL() << program.program.error_output();
  }
  EXPECT_EQ(desktop.window_size(control), (std::pair<int, int>{380, 150}));
  EXPECT_EQ(program.post("/api/fit", {{"dw", 0}, {"dh", 0}}),
            (nlohmann::json{{"ok", false}, {"error", "창이 없습니다(브라우저 모드)."}}));
  desktop.screenshot(control, "control-window-after-failed-web-view");
  close_window(desktop, control);
  program.expect_ended();
}

TEST(WindowMode, TheSizeServiceStepsTheRealWindow) {
  VirtualDesktop desktop(SCREEN_W, SCREEN_H);
  TempHome home;
  Program program(desktop, home);
  const std::string window = desktop.wait_window(TITLE);
  ASSERT_FALSE(window.empty());
  const auto size_becomes = [&](int w, int h) {
    return test::wait_for([&] { return desktop.window_size(window) == std::pair<int, int>{w, h}; });
  };

  EXPECT_EQ(program.post("/api/fit", {{"dw", 0}, {"dh", 0}}),
            (nlohmann::json{{"ok", true}, {"changed", false}, {"w", 1000}, {"h", 880}}));
  EXPECT_EQ(program.post("/api/fit", {{"dw", 5000}, {"dh", 5000}}),
            (nlohmann::json{{"ok", true}, {"changed", true}, {"w", SCREEN_W}, {"h", SCREEN_H}}));
  EXPECT_TRUE(size_becomes(SCREEN_W, SCREEN_H));
  // The service asks for 820 by 560; the window holds its own minimum height of 700.
  EXPECT_EQ(program.post("/api/fit", {{"dw", -5000}, {"dh", -5000}}),
            (nlohmann::json{{"ok", true}, {"changed", true}, {"w", 820}, {"h", 560}}));
  EXPECT_TRUE(size_becomes(820, 700));
  EXPECT_EQ(program.post("/api/fit", {{"dw", 100}}),
            (nlohmann::json{{"ok", true}, {"changed", true}, {"w", 920}, {"h", 700}}));
  EXPECT_TRUE(size_becomes(920, 700));
  close_window(desktop, window);
  program.expect_ended();
}

// App-window mode, as where no web view can be had: Debian's Chromium in an application
// window with a profile of the program's own. PATH holds the stand-ins' folder first.
Env app_window_env(const TempHome& home, const std::string& path = ":/usr/bin:/bin") {
  return {{"DABORI_APP_WINDOW", "1"}, {"PATH", (home.root / "bin").string() + path}};
}

void install_chromium(const TempHome& home) {
  // The tests run as root, where Chromium starts only without its sandbox (and, as a test,
  // without the bar that warns of it).
  test::write_executable(home.root / "bin" / "chromium",
                         "#!/bin/sh\nexec /usr/bin/chromium --no-sandbox --test-type \"$@\"\n");
}

TEST(AppWindowMode, ChromiumShowsThePageSizedByTheServiceAndEndsWithTheProgram) {
  const struct {
    const char* name;
    bool by_signal;
  } ways[] = {{"the window manager's close", false}, {"SIGTERM", true}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    VirtualDesktop desktop(SCREEN_W, SCREEN_H);
    TempHome home;
    install_chromium(home);
    install_endless_engine(home);
    const fs::path profile = home.data() / "app-window";
    Program program(desktop, home, app_window_env(home));
    const std::string window = desktop.wait_window(TITLE);
    ASSERT_FALSE(window.empty()) << "no Chromium window titled " << TITLE;
    EXPECT_EQ(desktop.window_size(window), (std::pair<int, int>{1000, 880}));
    EXPECT_TRUE(test::wait_for([&] { return desktop.colours(window) > 100; }, std::chrono::seconds(60)))
        << "the page never painted";
    EXPECT_FALSE(test::processes_naming(to_utf8(profile)).empty()) << "the browser runs on the program's own profile";
    if (!way.by_signal) {
      desktop.screenshot(window, "app-window-chromium");
      EXPECT_EQ(program.post("/api/fit", {{"dw", -100}, {"dh", 40}}),
                (nlohmann::json{{"ok", true}, {"changed", true}, {"w", 900}, {"h", 920}}));
      EXPECT_TRUE(test::wait_for([&] { return desktop.window_size(window) == std::pair<int, int>{900, 920}; },
                                 std::chrono::seconds(10)));
    }

    program.start_download();
    const std::vector<long> engine = running_engine(home);
    ASSERT_EQ(engine.size(), 2u);
    if (way.by_signal) {
      ::kill(static_cast<pid_t>(program.program.child().pid()), SIGTERM);
    } else {
      close_window(desktop, window);
    }
    program.expect_ended();
    expect_dead(engine);
    EXPECT_TRUE(desktop.window_gone(window));
    EXPECT_TRUE(test::wait_for([&] { return test::processes_naming(to_utf8(profile)).empty(); }, std::chrono::seconds(30)))
        << "the browser outlived the program";
  }
}

// No Chromium, or one that shows no window in time: browser mode, with no browser left running.
TEST(AppWindowMode, WithoutAChromiumWindowBrowserModeFollows) {
  const struct {
    const char* name;
    std::optional<test::Steps> chromium;  // none: not installed
  } cases[] = {{"no Chromium", std::nullopt}, {"Chromium shows no window in time", test::Steps().sleep(600)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualDesktop desktop(SCREEN_W, SCREEN_H);
    TempHome home;
    fs::create_directories(home.root / "bin");
    if (c.chromium) test::write_stand_in(home.root / "bin" / "chromium", *c.chromium);
    const fs::path profile = home.data() / "app-window";
    Program program(desktop, home, app_window_env(home, ""));
    const std::string window = desktop.wait_window(TITLE);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(desktop.window_size(window), (std::pair<int, int>{380, 150})) << "the control window";
    EXPECT_TRUE(test::processes_naming(to_utf8(profile)).empty()) << "the browser outlived its chance";
    close_window(desktop, window);
    program.expect_ended();
  }
}

// Browser mode, forced: a stand-in browser notes the address it was given.
class BrowserMode : public ::testing::Test {
 protected:
  BrowserMode() {
    fs::create_directories(home.root / "bin");
    opened = home.root / "opened";
  }

  void install_browser() {
    test::write_stand_in(home.root / "bin" / "xdg-open", test::Steps().write(to_utf8(opened), "{1}"));
  }

  // PATH holds only the stand-ins.
  Env env() const { return {{"DABORI_BROWSER_MODE", "1"}, {"PATH", (home.root / "bin").string()}}; }

  VirtualDesktop desktop{SCREEN_W, SCREEN_H};
  TempHome home;
  fs::path opened;
};

TEST_F(BrowserMode, TheControlWindowShowsTheAddressAndItsButtonEndsTheProgram) {
  install_browser();
  install_endless_engine(home);
  Program program(desktop, home, env());
  const std::string window = desktop.wait_window(TITLE);
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(desktop.window_size(window), (std::pair<int, int>{380, 150}));
  EXPECT_TRUE(test::wait_for([&] { return test::read_text(opened) == program.program.address; },
                               std::chrono::seconds(30)));
  EXPECT_EQ(program.post("/api/fit", {{"dw", 0}, {"dh", 0}}),
            (nlohmann::json{{"ok", false}, {"error", "창이 없습니다(브라우저 모드)."}}));
  desktop.screenshot(window, "control-window");

  program.start_download();
  const std::vector<long> engine = running_engine(home);
  desktop.click(window, 190, 120);  // 끝내기
  program.expect_ended();
  expect_dead(engine);
}

TEST_F(BrowserMode, WithoutAnyBrowserTheControlWindowStillShows) {
  Program program(desktop, home, env());
  const std::string window = desktop.wait_window(TITLE);
  ASSERT_FALSE(window.empty());
  desktop.screenshot(window, "control-window-no-browser");
  close_window(desktop, window);
  program.expect_ended();
}

}  // namespace
}  // namespace dabori
