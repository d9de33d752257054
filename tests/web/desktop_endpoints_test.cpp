// The window and desktop endpoints, on a server in this process given a recording desktop.
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <vector>

#include "app/desktop/browser_desktop.h"
#include "platform/platform.h"
#include "app/web/web.h"
#include "base/failure.h"
#include "web/web_support.h"

namespace dabori {
namespace {

using test::TempHome;

// Records every call and answers with what the test set.
class RecordingDesktop : public DesktopServices {
 public:
  // The size sent back is derived from the arguments, so a reply shows that they arrived: 10 and
  // 20 give 810 and 620.
  Json fit(long dw, long dh) override {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back("fit " + std::to_string(dw) + " " + std::to_string(dh));
    return Json{{"w", 800 + dw}, {"h", 600 + dh}};
  }
  // Takes the lock itself instead of calling record(), because picked_ has to be read under the
  // same lock and std::mutex cannot be locked twice by one thread.
  std::string pick_folder(const std::string& initial) override {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back("pick " + initial);
    return picked_;
  }
  void reveal(const std::string& path) override { record("reveal " + path); }
  void open_help() override { record("help"); }
  bool open_url(const std::string& url) override {
    record("url " + url);
    return true;
  }

  void answer_pick(const std::string& folder) {
    std::lock_guard<std::mutex> guard(mutex_);
    picked_ = folder;
  }
  // Leaves the list empty, so each check sees just the calls made since the previous take.
  std::vector<std::string> take_calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  void record(const std::string& call) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(call);
  }
  // Guards calls_ and picked_: the server calls the desktop while the test's own thread sets
  // answers and takes calls.
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::string picked_;
};

// Where the search for a free port starts: away from the program's own range, and apart
// from other test runs on the machine.
int random_port() {
  std::mt19937 random(std::random_device{}());
  return std::uniform_int_distribution<int>(20000, 30000)(random);
}

// GoogleTest builds this fixture anew for each test, while the function-local statics in the
// constructor are made once. Each test thus gets its own home and outdir but talks to the same
// server, state and recorder.
class DesktopEndpoints : public ::testing::Test {
 protected:
  DesktopEndpoints() {
    // The server, its state and its desktop live to the end of the process, as in the program.
    static auto* world = new TempHome;
    // Built on world's folders and not on home's, since this state outlives the home of the test
    // that first creates it.
    static auto* app = new AppState(world->folders);
    test::remove_at_exit(*world);
    test::set_env(HOME_VARIABLE, to_utf8(home.home));  // this test's home, not the world's
    test::set_env("LOCALAPPDATA", to_utf8(home.local));
    // The configuration is shared by the tests, so every constructor run overwrites the outdir
    // that the previous test left there.
    save_config(app->folders(), {{"outdir", outdir}});
    static auto* recording = new RecordingDesktop;
    desktop = recording;
    static const auto* served = new Served(serve(*app, *recording, "127.0.0.1", random_port()));
    port = served->server->port();
    // Drops calls that an earlier test recorded but did not take.
    desktop->take_calls();
  }

  // Content-Length counts the bytes of the UTF-8 body, not its characters, so Korean paths are
  // announced at their full length.
  test::HttpReply post(const std::string& path, const std::string& body) {
    return test::exchange(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  // Must stay declared before outdir, whose initializer reads home.root; members are initialized
  // in order of declaration.
  TempHome home;
  const std::string outdir = to_utf8(home.root / from_utf8("받은 영상"));
  RecordingDesktop* desktop = nullptr;
  int port = 0;
};

// Fractions are cut toward zero (12.9 becomes 12, -3.7 becomes -3), and strings may carry spaces
// and a sign. A missing, null or empty value counts as 0.
TEST_F(DesktopEndpoints, FitPassesWholeNumbersAndAnswersWithTheRecord) {
  const struct {
    const char* body;
    const char* call;
  } cases[] = {
      {R"({"dw": 12.9, "dh": -3.7})", "fit 12 -3"},
      {R"({"dw": " -40 ", "dh": "+5"})", "fit -40 5"},
      {R"({"dw": 30})", "fit 30 0"},
      {R"({"dw": null, "dh": "", "x": 1})", "fit 0 0"},
      {R"({})", "fit 0 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto reply = post("/api/fit", c.body);
    EXPECT_EQ(reply.status, 200);
    // Demands exactly one call, and empties the record for the next case.
    EXPECT_EQ(desktop->take_calls(), std::vector<std::string>{c.call});
    EXPECT_EQ(reply.json()["ok"], true);
  }
  const auto reply = post("/api/fit", R"({"dw": 10, "dh": 20})");
  EXPECT_EQ(reply.json(), (Json{{"ok", true}, {"w", 810}, {"h", 620}}));
}

// A string must hold a whole number: "1.5" is refused although a bare 12.9 is accepted. Both
// values are checked before the desktop is called, so a good dw with a bad dh still records
// nothing.
TEST_F(DesktopEndpoints, FitWithNoNumberIsRefusedNamingTheSize) {
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"dw": "wide"})", "창 너비 변화(dw)는 숫자여야 합니다."},
      {R"({"dw": [1]})", "창 너비 변화(dw)는 숫자여야 합니다."},
      {R"({"dw": 1, "dh": "1.5"})", "창 높이 변화(dh)는 숫자여야 합니다."},
      {R"({"dh": {"h": 1}})", "창 높이 변화(dh)는 숫자여야 합니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto reply = post("/api/fit", c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"error", c.error}}));
    EXPECT_TRUE(desktop->take_calls().empty());
  }
}

TEST_F(DesktopEndpoints, PickAndOpenStartInTheSavedFolderWhenNoneIsGiven) {
  desktop->answer_pick("/home/사용자/영상");
  EXPECT_EQ(post("/api/pick", "{}").json(), (Json{{"ok", true}, {"path", "/home/사용자/영상"}}));
  // An empty initial counts as none given, which is why the expected calls hold outdir twice for
  // pick.
  EXPECT_EQ(post("/api/pick", R"({"initial": ""})").json()["path"], "/home/사용자/영상");
  // Full paths on every platform: "/tmp" names no drive on Windows.
  const std::string start = to_utf8(home.root / from_utf8("시작"));
  const std::string file = to_utf8(home.root / from_utf8("파일.mp4"));
  EXPECT_EQ(post("/api/pick", Json{{"initial", start}}.dump()).json()["ok"], true);
  EXPECT_EQ(post("/api/open", "{}").json(), (Json{{"ok", true}}));
  EXPECT_EQ(post("/api/open", Json{{"path", file}}.dump()).json(), (Json{{"ok", true}}));
  EXPECT_EQ(post("/api/help", "{}").json(), (Json{{"ok", true}}));
  // One comparison covers the whole sequence, so a missing, extra or reordered call fails it.
  EXPECT_EQ(desktop->take_calls(),
            (std::vector<std::string>{"pick " + outdir, "pick " + outdir, "pick " + start, "reveal " + outdir,
                                      "reveal " + file, "help"}));
}

TEST(BrowserDesktop, HasNoWindowToFit) {
  test::TempHome home;
  BrowserDesktop desktop({"false"}, home.folders);  // a picker that chooses nothing
  try {
    desktop.fit(10, 10);
    // Without this line the test would pass if fit() returned normally.
    ADD_FAILURE() << "a window to fit";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "창이 없습니다(브라우저 모드).");
    EXPECT_EQ(e.kind(), Failure::Kind::declined);
  }
  EXPECT_EQ(desktop.pick_folder("/tmp"), "");
}

}  // namespace
}  // namespace dabori
