// The real program on a virtual display: its own window, browser mode with the control
// window, and the size service against the real window.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "support/desktop_session.h"
#include "support/fake_engine.h"
#include "support/notification_service.h"
#include "support/stand_in.h"
#include "support/wait_for.h"
#include "platform/platform.h"
#include "support/headless.h"
#include "support/media_site.h"
#include "support/process_probe.h"
#include "support/temp_home.h"
#include "support/test_engines.h"

namespace dabori {
namespace {

using test::HeadlessProgram;
using test::TempHome;
using test::VirtualDesktop;

const std::string TITLE = std::string(APP_NAME) + " v" + APP_VERSION;
constexpr int SCREEN_W = 1280;
constexpr int SCREEN_H = 1024;
// The two ends a window's program is tested with: its close button and a stop signal.
struct CloseWay {
  const char* name;
  bool by_signal;
};
constexpr CloseWay CLOSE_WAYS[] = {{"the window manager's close", false}, {"SIGTERM", true}};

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

  nlohmann::json jobs() {
    const auto reply = client.Get("/api/jobs");
    return reply ? nlohmann::json::parse(reply->body, nullptr, false)["jobs"] : nlohmann::json();
  }

  void start_download() {
    ASSERT_EQ(post("/api/download", {{"urls", {"https://v.test/a"}}})["ok"], true);
  }

  // The first job's record once it has ended; null when it has not within the limit.
  nlohmann::json ended_job() {
    nlohmann::json job;
    test::wait_for([&] {
      const auto reply = client.Get("/api/jobs");
      if (!reply) return false;
      const auto jobs = nlohmann::json::parse(reply->body, nullptr, false)["jobs"];
      if (!jobs.is_array() || jobs.empty()) return false;
      job = jobs[0];
      return job["state"] != "queued" && job["state"] != "running";
    }, std::chrono::seconds(240));
    return job;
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

// The question a close with unfinished jobs asks, in a dialog titled with the program's name.
std::string close_question(const VirtualDesktop& desktop) { return desktop.wait_window(APP_NAME); }

enum class Answer { quit, stay };

// Clicks one of the question's two buttons, which share its bottom edge: 취소, then 끝내기.
void answer(const VirtualDesktop& desktop, const std::string& dialog, Answer choice) {
  const auto [w, h] = desktop.window_size(dialog);
  desktop.click(dialog, choice == Answer::stay ? w / 4 : w * 3 / 4, h - 22);
  EXPECT_TRUE(test::wait_for([&] { return desktop.window_gone(dialog); })) << "the question stayed";
}

void expect_dead(const std::vector<long>& pids) {
  for (long pid : pids) {
    EXPECT_TRUE(test::wait_for([&] { return !test::process_alive(pid); })) << pid;
  }
}

TEST(WindowMode, ShowsThePageAndClosingItEndsEverything) {
  for (const auto& way : CLOSE_WAYS) {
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
      ::kill(static_cast<pid_t>(program.program.child().pid()), SIGTERM);  // never asks
    } else {
      close_window(desktop, window);
      const std::string question = close_question(desktop);
      ASSERT_FALSE(question.empty()) << "closing with a running job did not ask";
      answer(desktop, question, Answer::quit);
    }
    program.expect_ended();
    expect_dead(engine);
    // The display server lets go of the window once it has seen the program's connection end.
    EXPECT_TRUE(test::wait_for([&] { return desktop.window_gone(window); }));
  }
}

TEST(WindowMode, ClosingWithARunningJobAsksAndTheNextStartResumesIt) {
  VirtualDesktop desktop(SCREEN_W, SCREEN_H);
  TempHome home;
  install_endless_engine(home);
  {
    Program program(desktop, home);
    const std::string window = desktop.wait_window(TITLE);
    ASSERT_FALSE(window.empty());
    program.start_download();
    const std::vector<long> engine = running_engine(home);
    ASSERT_EQ(engine.size(), 2u);

    close_window(desktop, window);
    std::string question = close_question(desktop);
    ASSERT_FALSE(question.empty()) << "closing with a running job did not ask";
    desktop.screenshot(question, "close-question");
    answer(desktop, question, Answer::stay);
    // 취소: the window and the download go on.
    EXPECT_FALSE(desktop.window_gone(window));
    for (long pid : engine) EXPECT_TRUE(test::process_alive(pid)) << pid;
    EXPECT_EQ(program.jobs()[0]["state"], "running");

    close_window(desktop, window);
    question = close_question(desktop);
    ASSERT_FALSE(question.empty()) << "the second close did not ask";
    answer(desktop, question, Answer::quit);
    program.expect_ended();
    expect_dead(engine);
  }
  // The next start takes the job up again by itself.
  fs::remove_all(home.root / "pids");
  fs::create_directories(home.root / "pids");
  Program again(desktop, home);
  EXPECT_EQ(running_engine(home).size(), 2u) << "the stopped job did not start again";
  ::kill(static_cast<pid_t>(again.program.child().pid()), SIGTERM);
  again.expect_ended();
}

// The batch's end while the user is in another window: one notification, whose click brings
// the window forward; while the window is the active one, none.
TEST(WindowMode, ABatchThatEndsUnseenIsToldOnceAndItsNoticeBringsTheWindowBack) {
  VirtualDesktop desktop(SCREEN_W, SCREEN_H);
  test::NotificationService notices(desktop.bus.address);
  TempHome home;
  test::write_stand_in(home.user_bin() / YTDLP_NAME,
                       test::Script()
                           .on({.first = "--version"}, test::Steps().line("2025.01.01"))
                           .on({.url = "*bad*"}, test::Steps().line("ERROR: Unsupported URL: {url}").exit(1))
                           .on({}, test::Steps().save("{name}.mp4").exit(0)));
  Program program(desktop, home);
  const std::string window = desktop.wait_window(TITLE);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(test::wait_for([&] { return desktop.colours(window) > 100; }, std::chrono::seconds(60)));
  const auto batch = [&](const nlohmann::json& urls) {
    ASSERT_EQ(program.post("/api/download", {{"urls", urls}})["ok"], true);
    ASSERT_TRUE(test::wait_for([&] {
      const nlohmann::json jobs = program.jobs();
      return !jobs.empty() && std::all_of(jobs.begin(), jobs.end(), [](const nlohmann::json& job) {
        return job["state"] == "done" || job["state"] == "error";
      });
    }, std::chrono::seconds(60)));
  };

  desktop.xdotool({"windowminimize", "--sync", window});
  batch({"https://v.test/one", "https://v.test/two", "https://v.test/bad"});
  ASSERT_TRUE(test::wait_for([&] { return !notices.shown().empty(); }, std::chrono::seconds(60))) << "no notice";
  const test::ShownNotice notice = notices.shown().front();
  EXPECT_EQ(notice.summary, "받기가 끝났습니다 · 완료 2개 · 실패 1개");
  EXPECT_EQ(notice.app_name, APP_NAME);
  EXPECT_NE(std::find(notice.actions.begin(), notice.actions.end(), "default"), notice.actions.end());

  // The window the user is in; none while every window is minimized.
  const auto active_window = [&] {
    std::string id = desktop.screen.run({"xdotool", "getactivewindow"}).second;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
  };
  notices.click(notice.id);
  EXPECT_TRUE(test::wait_for([&] { return active_window() == window; }, std::chrono::seconds(30)))
      << "the click did not bring the window forward";

  // Seen: no notice. Then unseen again: the next batch's, and only it.
  batch({"https://v.test/three"});
  desktop.xdotool({"windowminimize", "--sync", window});
  batch({"https://v.test/four"});
  ASSERT_TRUE(test::wait_for([&] { return notices.shown().size() >= 2; }, std::chrono::seconds(60)));
  const std::vector<test::ShownNotice> shown = notices.shown();
  EXPECT_EQ(shown.size(), 2u) << "a notice while the window was in use, or one per job";
  EXPECT_EQ(shown.back().summary, "받기가 끝났습니다 · 완료 1개 · 실패 0개");
  ::kill(static_cast<pid_t>(program.program.child().pid()), SIGTERM);
  program.expect_ended();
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

// "자막 글 복사" in the program's own window: the page writes the clipboard, and another
// program reads the text back. The real engine saves the served page's Korean subtitle;
// the button is pressed through the accessibility bus, as a screen reader would.
TEST(WindowMode, CopyingTheSubtitleTextFillsTheClipboard) {
  test::MediaSite site;
  VirtualDesktop desktop(SCREEN_W, SCREEN_H);
  TempHome home;
  if (const std::string missing = test::install_test_engine("backports", home.user_bin()); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  Program program(desktop, home);
  const std::string window = desktop.wait_window(TITLE);
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(program.post("/api/download", {{"urls", {site.page_url()}},
                                           {"outdir", to_utf8(home.root / "받은 파일")},
                                           {"mode", "video_subs"}})["ok"],
            true);
  const nlohmann::json job = program.ended_job();
  ASSERT_EQ(job["state"], "done") << job;

  const Captured pressed = capture({PRESS_BUTTON_EXE, "자막 글 복사"}, 90, desktop.env());
  ASSERT_EQ(pressed.code, 0) << "no 자막 글 복사 button on the accessibility bus: " << pressed.out << pressed.err;
  std::string copied;
  EXPECT_TRUE(test::wait_for([&] {
    const auto [code, text] = desktop.screen.run({CLIPBOARD_TEXT_EXE});
    copied = text;
    return code == 0 && text.find(test::MediaSite::KO_TEXT) != std::string::npos;
  }, std::chrono::seconds(30))) << "the clipboard holds: " << copied;
  desktop.screenshot(window, "window-subtitle-copied");
  close_window(desktop, window);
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

// The page's running card, by its border in the accent colour below the links form.
bool shows_running_card(const VirtualDesktop& desktop, const std::string& window) {
  return desktop.pixels_of(window, "#A8895C", desktop.window_size(window).second / 3) > 100;
}

// Chromium's own question over the dark page: a white box.
bool shows_browser_question(const VirtualDesktop& desktop, const std::string& window) {
  return desktop.pixels_of(window, "#FFFFFF") > 20000;
}

TEST(AppWindowMode, ChromiumShowsThePageSizedByTheServiceAndEndsWithTheProgram) {
  for (const auto& way : CLOSE_WAYS) {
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
      // Touched, the page would ask at a close; a stop signal still never asks.
      desktop.click(window, 60, 20);
      ASSERT_TRUE(test::wait_for([&] { return shows_running_card(desktop, window); }, std::chrono::seconds(60)));
      ::kill(static_cast<pid_t>(program.program.child().pid()), SIGTERM);
    } else {
      close_window(desktop, window);
    }
    program.expect_ended();
    expect_dead(engine);
    // The browser is ended with the program; its window goes a moment later.
    EXPECT_TRUE(test::wait_for([&] { return desktop.window_gone(window); }, std::chrono::seconds(30)));
    EXPECT_TRUE(test::wait_for([&] { return test::processes_naming(to_utf8(profile)).empty(); }, std::chrono::seconds(30)))
        << "the browser outlived the program";
  }
}

// No dialog of the program's own can show for an app window: its page asks, in the browser's
// words, once the user has touched it (the browser lets no other page ask).
TEST(AppWindowMode, ClosingWithARunningJobAsksInThePageAndAnIdleWindowClosesAtOnce) {
  VirtualDesktop desktop(SCREEN_W, SCREEN_H);
  TempHome home;
  install_chromium(home);
  install_endless_engine(home);
  const auto open = [&] {
    const std::string window = desktop.wait_window(TITLE);
    EXPECT_TRUE(test::wait_for([&] { return desktop.colours(window) > 100; }, std::chrono::seconds(60)))
        << "the page never painted";
    desktop.click(window, 60, 20);  // the program's name
    return window;
  };
  {
    Program program(desktop, home, app_window_env(home));
    const std::string window = open();
    ASSERT_FALSE(window.empty());
    program.start_download();
    const std::vector<long> engine = running_engine(home);
    ASSERT_EQ(engine.size(), 2u);
    ASSERT_TRUE(test::wait_for([&] { return shows_running_card(desktop, window); }, std::chrono::seconds(60)))
        << "the page never showed the running job";

    close_window(desktop, window);
    ASSERT_TRUE(test::wait_for([&] { return shows_browser_question(desktop, window); }, std::chrono::seconds(30)))
        << "closing with a running job did not ask";
    desktop.screenshot(window, "app-window-close-question");
    desktop.xdotool({"key", "Escape"});  // the question's Cancel
    EXPECT_TRUE(test::wait_for([&] { return !shows_browser_question(desktop, window); })) << "the question stayed";
    EXPECT_FALSE(desktop.window_gone(window));
    for (long pid : engine) EXPECT_TRUE(test::process_alive(pid)) << pid;
    EXPECT_EQ(program.jobs()[0]["state"], "running");

    close_window(desktop, window);
    ASSERT_TRUE(test::wait_for([&] { return shows_browser_question(desktop, window); }, std::chrono::seconds(30)))
        << "the second close did not ask";
    desktop.xdotool({"key", "Return"});  // its Leave, the default
    program.expect_ended();
    expect_dead(engine);
  }
  // The next start takes the job up again; once it has ended, a close ends all at once.
  fs::remove_all(home.root / "pids");
  fs::create_directories(home.root / "pids");
  Program again(desktop, home, app_window_env(home));
  const std::string window = open();
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(running_engine(home).size(), 2u) << "the stopped job did not start again";
  ASSERT_TRUE(test::wait_for([&] { return shows_running_card(desktop, window); }, std::chrono::seconds(60)));
  EXPECT_EQ(again.post("/api/cancel", {{"id", again.jobs()[0]["id"]}})["ok"], true);
  ASSERT_TRUE(test::wait_for([&] { return !shows_running_card(desktop, window); }, std::chrono::seconds(60)))
      << "the page still shows the job running";
  close_window(desktop, window);
  again.expect_ended();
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
  const std::string question = close_question(desktop);
  ASSERT_FALSE(question.empty()) << "끝내기 with a running job did not ask";
  answer(desktop, question, Answer::quit);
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

// Chromium as the default browser: xdg-open notes each address, then opens it in one
// browser of the test's own (a second open goes to the running one as a new window).
fs::path install_browser_opening_chromium(const TempHome& home) {
  const fs::path opened = home.root / "opened";
  const fs::path profile = home.root / "browser-profile";
  test::write_executable(home.root / "bin" / "xdg-open",
                         "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + to_utf8(opened) +
                             "'\nexec /usr/bin/chromium --no-sandbox --test-type --no-first-run --no-default-browser-check"
                             " --password-store=basic --user-data-dir='" + to_utf8(profile) + "' \"$1\"\n");
  return opened;
}

void end_processes_naming(const fs::path& text) {
  for (long pid : test::processes_naming(to_utf8(text))) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// The window manager's stacking order, bottom first.
std::vector<std::string> stacking(const VirtualDesktop& desktop) {
  const auto [code, out] = desktop.screen.run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
  std::vector<std::string> ids;
  if (code != 0) return ids;
  std::istringstream items(out.substr(out.find('#') + 1));
  for (std::string item; items >> item;) {
    if (item.back() == ',') item.pop_back();
    ids.push_back(std::to_string(std::stoul(item, nullptr, 16)));
  }
  return ids;
}

bool kept_above(const VirtualDesktop& desktop, const std::string& id) {
  return desktop.screen.run({"xprop", "-id", id, "_NET_WM_STATE"}).second.find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

// The control window, no longer kept above, lies above every browser window.
bool control_on_top(const VirtualDesktop& desktop, const std::string& control) {
  const std::vector<std::string> browsers = desktop.screen.windows("chromium");
  if (browsers.empty() || kept_above(desktop, control)) return false;
  const std::vector<std::string> order = stacking(desktop);
  const auto place = [&](const std::string& id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  return std::all_of(browsers.begin(), browsers.end(), [&](const std::string& b) { return place(b) < place(control); });
}

// A later start on the same home, run to its end: its exit code and all it wrote.
struct Ended {
  int code = -1;
  std::string output;
};

Ended start_again(const TempHome& home, Env env, const std::vector<std::string>& args = {}) {
  env["HOME"] = to_utf8(home.home);
  env["LOCALAPPDATA"] = to_utf8(home.local);
  std::vector<std::string> argv{DABORI_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child(argv, env, Streams::merged);
  Ended ended;
  std::thread reader([&] {
    char buf[4096];
    for (std::size_t n; (n = child.read_out(buf, sizeof buf)) > 0;) ended.output.append(buf, n);
  });
  const bool finished = child.wait_for(60);
  if (!finished) child.kill_tree();
  reader.join();
  ended.code = finished ? child.wait() : -1;
  return ended;
}

bool viewable(const VirtualDesktop& desktop, const std::string& id) {
  return desktop.screen.run({"xwininfo", "-id", id}).second.find("IsViewable") != std::string::npos;
}

bool active(const VirtualDesktop& desktop, const std::string& id) {
  try {
    return desktop.xdotool({"getactivewindow"}) == id;
  } catch (const std::exception&) {
    return false;  // no window has the focus
  }
}

TEST(OneProgram, ASecondStartBringsTheRunningWindowForwardAndEnds) {
  const struct {
    const char* name;
    bool app_window;
  } modes[] = {{"the web view", false}, {"Chromium's application window", true}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    VirtualDesktop desktop(SCREEN_W, SCREEN_H);
    TempHome home;
    Env env;
    if (mode.app_window) {
      install_chromium(home);
      env = app_window_env(home);
    }
    Program program(desktop, home, env);
    const std::string window = desktop.wait_window(TITLE);
    ASSERT_FALSE(window.empty());
    desktop.xdotool({"windowminimize", window});
    ASSERT_TRUE(test::wait_for([&] { return !viewable(desktop, window); }));

    const Ended second = start_again(home, desktop.env(env));
    EXPECT_EQ(second.code, 0) << second.output;
    EXPECT_NE(second.output.find("이미 실행 중입니다"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("http://"), std::string::npos) << "a second server: " << second.output;
    EXPECT_TRUE(test::wait_for([&] { return viewable(desktop, window) && active(desktop, window); }, std::chrono::seconds(30)))
        << "the running window did not come forward";
    EXPECT_EQ(program.post("/api/fit", {{"dw", 0}, {"dh", 0}})["ok"], true) << "the running copy no longer serves";
    close_window(desktop, window);
    program.expect_ended();
  }
}

// Headless copies need no display; one data folder takes one copy, whatever mode it runs in.
TEST(OneProgram, OneCopyPerDataFolderAndTheLockEndsWithTheProcess) {
  TempHome home;
  HeadlessProgram first(home);

  const Ended same = start_again(home, utf8_env(), {"--headless"});
  EXPECT_EQ(same.code, 1) << same.output;
  EXPECT_NE(same.output.find("다른 데이터 폴더"), std::string::npos) << same.output;
  EXPECT_EQ(same.output.find("http://"), std::string::npos) << same.output;

  TempHome own;
  HeadlessProgram beside(own);
  EXPECT_NE(beside.port, first.port);
  test::expect_clean_stop(beside);

  first.kill_now();  // no chance to let go of anything by itself
  HeadlessProgram next(home);
  test::expect_clean_stop(next);
}

TEST_F(BrowserMode, TheControlWindowEndsAboveTheBrowserAndASecondStartOpensThePageAgain) {
  const fs::path opened = install_browser_opening_chromium(home);
  Env with_browser = env();
  with_browser["PATH"] += ":/usr/bin:/bin";
  Program program(desktop, home, with_browser);
  const std::string control = desktop.wait_window(TITLE);
  ASSERT_FALSE(control.empty());
  EXPECT_TRUE(test::wait_for([&] { return control_on_top(desktop, control); }, std::chrono::seconds(60)))
      << "the browser covers the control window";
  EXPECT_EQ(test::read_text(opened), program.program.address + "\n");
  desktop.screen.screenshot(test::screenshot_path("control-window-above-browser.png"));

  const Ended second = start_again(home, desktop.env(with_browser));
  EXPECT_EQ(second.code, 0) << second.output;
  EXPECT_TRUE(test::wait_for([&] { return test::read_text(opened) == program.program.address + "\n" + program.program.address + "\n"; },
                             std::chrono::seconds(30)))
      << "the page did not open again: " << test::read_text(opened);

  close_window(desktop, control);
  program.expect_ended();
  end_processes_naming(home.root / "browser-profile");
}

}  // namespace
}  // namespace dabori
