// The Windows program under wine, as a Windows user meets it: profile folders with Korean
// names, the page, downloads by the compiled engine stand-in (built as yt-dlp.exe), the
// release check and the ffmpeg install over HTTPS on localhost trusted through the system's
// certificate store, a stop from the console, a second instance.
//
// The whole run happens in a network and mount namespace of its own (so it needs root):
// the remote hosts of the test build (https://localhost:9) are served here on port 9 of a
// private loopback, and the test CA joins the system's bundle, which wine's certificate
// store reads, only inside that namespace.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/settings/settings.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "support/headless.h"
#include "support/https_server.h"
#include "support/process_probe.h"
#include "support/stand_in.h"
#include "support/test_os.h"
#include "support/temp_home.h"
#include "support/tls_ca.h"
#include "support/virtual_display.h"

namespace dabori::test {
namespace {

const fs::path WINDOWS_TREE = WINDOWS_BUILD;

// A wine session: its prefix's state folder, and what its programs get besides.
struct Session {
  fs::path state;
  Env extra;
};
// Most tests' session, without a display.
Session HEADLESS{WINDOWS_TREE / "wine-e2e", {}};
// The window tests' session, on a virtual display from its start: wine's desktop keeps the
// display of the session's first program.
Session WINDOWED{WINDOWS_TREE / "wine-window", {}};
// The setup program that scripts/test.sh builds from this tree, with the compiled stand-in in
// place of the shipped tools, and the key it registers.
const fs::path SETUP = WINDOWS_TREE / "release" / "installer" / "dabori_setup.exe";
// The next release's (its programs linked with the next version number), which the update
// server offers.
const fs::path NEXT_SETUP = WINDOWS_TREE / "release-next" / "installer" / "dabori_setup.exe";
constexpr const char* UNINSTALL_KEY =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6B1C5E0A-7D2F-4C39-9A51-2E8D4F0B7C13}_is1";
// The Linux program that wine opens a link with in the windowed session: a stand-in that
// notes the link in "opened" beside itself.
fs::path BROWSER;
constexpr const char* SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
constexpr int REMOTE_PORT = 9;  // the test build's remote hosts: https://localhost:9
const std::string STABLE_API = "/repos/yt-dlp/yt-dlp/releases/latest";
const std::string ZIP_PATH = "/ffmpeg/builds/ffmpeg-release-essentials.zip";
const fs::path STAND_IN = WINDOWS_TREE / "tests" / "engine_stand_in.exe";

// The Windows name wine gives a folder of this machine: drive Z: is the root.
std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// wine's reg.exe with the arguments; throws when it fails. Every change here is forced
// (/f), so a run that wine under load could not start (its start.exe then reports the
// program not found) is tried again.
void registry(const Session& session, const std::vector<std::string>& args) {
  std::vector<std::string> command{"bash", WINE_RUN, session.state.string(), "reg"};
  command.insert(command.end(), args.begin(), args.end());
  std::string output;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto [code, out] = run_quiet(command, 120);
    if (code == 0) return;
    output = out;
  }
  throw std::runtime_error("reg " + args.front() + " failed: " + output);
}

// A user whose profile folder has a Korean name, as on many Korean Windows machines.
struct KoreanUser {
  KoreanUser() {
    fs::create_directories(local);
    fs::create_directories(profile / "Downloads");
  }
  ~KoreanUser() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Wine sets a program's profile variables from the registry, whatever its parent passed,
  // so the user's folders go there before a program starts.
  void sign_in(const Session& session) const {
    for (const auto& [name, folder] : {std::pair{"USERPROFILE", profile}, std::pair{"LOCALAPPDATA", local}}) {
      registry(session, {"add", "HKCU\\Volatile Environment", "/v", name, "/t", "REG_SZ", "/d", windows_path(folder), "/f"});
    }
  }
  Env env(const Session& session) const {
    Env env = utf8_env();
    if (!auto_update) env["DABORI_NO_AUTOUPDATE"] = "1";
    if (!locale.empty()) env["DABORI_WINE_LOCALE"] = locale;
    env.insert(session.extra.begin(), session.extra.end());
    return env;
  }
  fs::path data() const { return local / from_utf8("다보리"); }

  bool auto_update = false;
  std::string locale;  // empty: the run's (Korean)
  fs::path root = make_temp_folder("dabori-wine-");
  fs::path profile = root / from_utf8("홍길동");
  fs::path local = profile / "AppData" / "Local";
};

// dabori.exe or dabori.com under wine, and the address line it printed.
class WineProgram {
 public:
  WineProgram(const std::string& exe, const KoreanUser& user, const Session& session = HEADLESS,
              const std::vector<std::string>& args = {"--headless"}) {
    user.sign_in(session);
    std::vector<std::string> command{"bash", WINE_RUN, session.state.string(), (WINDOWS_TREE / exe).string()};
    command.insert(command.end(), args.begin(), args.end());
    child_ = std::make_unique<Child>(command, user.env(session), Streams::separate);
    try {
      address = read_first_line(*child_, 120);
    } catch (const std::runtime_error&) {
      // No address: a second instance, or a program that could not start.
    }
    if (address.starts_with("http://127.0.0.1:")) port = std::stoi(address.substr(address.rfind(':') + 1));
  }
  ~WineProgram() {
    if (!ended_) {
      child_->kill_tree();
      child_->wait();
    }
  }

  // Ctrl+C, as typed in the console: wine raises it for SIGINT.
  int interrupt() {
    ::kill(static_cast<pid_t>(child_->pid()), SIGINT);
    return wait();
  }
  int wait() {
    ended_ = true;
    return child_->wait();
  }
  bool ends_within(double seconds) { return child_->wait_for(seconds); }
  // Ends the program at once, as a crash would.
  void kill() { ::kill(static_cast<pid_t>(child_->pid()), SIGKILL); }

  httplib::Result get(const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    return client.Get(path);
  }
  httplib::Result post(const std::string& path, const Json& body = Json::object()) {
    httplib::Client client("127.0.0.1", port);
    return client.Post(path, body.dump(), "application/json");
  }

  std::string address;
  int port = 0;

 private:
  std::unique_ptr<Child> child_;
  bool ended_ = false;
};

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return done();
}

Json tools_of(WineProgram& program) {
  const auto reply = program.get("/api/tools");
  return reply ? Json::parse(reply->body, nullptr, false) : Json();
}

TEST(Wine, TheWindowedProgramServesThePageWithItsTypesFromKoreanFolders) {
  KoreanUser user;
  WineProgram program("dabori.exe", user);
  ASSERT_NE(program.port, 0) << "address line: " << program.address;

  const struct {
    const char* path;
    const char* type;
  } files[] = {
      {"/", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
  };
  for (const auto& f : files) {
    const auto reply = program.get(f.path);
    ASSERT_TRUE(reply) << f.path;
    EXPECT_EQ(reply->status, 200) << f.path;
    EXPECT_EQ(reply->get_header_value("Content-Type"), f.type) << f.path;
  }

  // The data folder lies in the Korean profile, and the download folder defaults inside it.
  EXPECT_TRUE(fs::is_directory(user.data()));
  const Json config = Json::parse(program.get("/api/config")->body, nullptr, false);
  EXPECT_EQ(config["config"]["outdir"], windows_path(user.profile / "Downloads" / from_utf8("다보리"))) << config;
}

TEST(Wine, CtrlCStopsTheConsoleTwinAndASecondInstanceLeavesAtOnce) {
  KoreanUser user;
  WineProgram first("dabori.com", user);
  ASSERT_NE(first.port, 0) << "address line: " << first.address;

  KoreanUser other;
  WineProgram second("dabori.com", other);
  EXPECT_EQ(second.address, "") << "a second instance serves nothing";
  EXPECT_EQ(second.wait(), 0);
  EXPECT_FALSE(fs::exists(other.data() / "config.json"));

  EXPECT_EQ(first.get("/")->status, 200);
  EXPECT_EQ(first.interrupt(), 0);
}

// The compiled stand-in as the user's engine, its marks in a folder of the user's.
fs::path install_engine(const KoreanUser& user, Script script) {
  const fs::path marks = user.root / "marks";
  fs::create_directories(marks);
  write_stand_in(user.data() / "bin" / "yt-dlp.exe", script.control(windows_path(marks)), STAND_IN);
  return marks;
}

Json download(WineProgram& program, const std::string& url, const fs::path& folder) {
  httplib::Client client("127.0.0.1", program.port);
  const Json body = {{"urls", Json::array({url})}, {"mode", "video_subs"}, {"outdir", windows_path(folder)}};
  const auto reply = client.Post("/api/download", body.dump(), "application/json");
  return reply ? Json::parse(reply->body, nullptr, false) : Json();
}

Json job_of(WineProgram& program, const std::string& id) {
  const auto reply = program.get("/api/jobs");
  const Json list = reply ? Json::parse(reply->body, nullptr, false) : Json();
  if (list.is_object() && list["jobs"].is_array()) {
    for (const Json& job : list["jobs"]) {
      if (job["id"] == id) return job;
    }
  }
  return Json();
}

TEST(Wine, ADownloadIntoAKoreanFolderEndsDoneWithItsVideoSubtitleAndText) {
  KoreanUser user;
  const std::string sub = "{out}\\제목.ko.srt";
  install_engine(user, Script()
                           .on({.first = "--version"}, Steps().line("2025.01.01"))
                           .on({}, Steps()
                                       .progress("downloading", 500, 1000, "제목")
                                       .save("제목.mp4")
                                       .write(sub, "1\r\n00:00:01,000 --> 00:00:02,000\r\n가나다라\r\n\r\n"
                                                   "2\r\n00:00:02,500 --> 00:00:04,000\r\n마바사\r\n")
                                       .line("[info] Writing video subtitles to: " + sub)
                                       .progress("finished", 1000, 1000, "제목")
                                       .final_file(sub)));
  WineProgram program("dabori.com", user);
  ASSERT_NE(program.port, 0) << "address line: " << program.address;

  const fs::path folder = user.profile / from_utf8("받은 영상");
  const Json queued = download(program, "https://v.test/done", folder);
  ASSERT_EQ(queued["ids"].size(), 1u) << queued;
  const std::string id = queued["ids"][0];
  Json job;
  ASSERT_TRUE(wait_for([&] {
    job = job_of(program, id);
    return job["state"] == "done" || job["state"] == "error";
  })) << job;
  EXPECT_EQ(job["state"], "done") << job;
  EXPECT_EQ(job["title"], "제목") << job;
  for (const char* name : {"제목.mp4", "제목.ko.srt"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / from_utf8(name))) << name;
  }
  std::vector<fs::path> texts;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".txt") texts.push_back(entry.path());
  }
  ASSERT_EQ(texts.size(), 1u) << "one ready-to-paste text";
  std::ifstream text(texts[0], std::ios::binary);
  const std::string words(std::istreambuf_iterator<char>(text), {});
  EXPECT_NE(words.find("가나다라"), std::string::npos) << words;
  EXPECT_NE(words.find("마바사"), std::string::npos) << words;
  EXPECT_EQ(program.interrupt(), 0);
}

TEST(Wine, AnEngineErrorInTheKoreanCodePageIsWordedInKorean) {
  KoreanUser user;
  // iconv -f UTF-8 -t CP949 <<< '디스크 공간이 부족합니다': what Python prints on a Korean Windows
  const std::string cp949 = "\xB5\xF0\xBD\xBA\xC5\xA9 \xB0\xF8\xB0\xA3\xC0\xCC \xBA\xCE\xC1\xB7\xC7\xD5\xB4\xCF\xB4\xD9";
  install_engine(user, Script()
                           .on({.first = "--version"}, Steps().line("2025.01.01"))
                           .on({}, Steps().bytes("ERROR: unable to write data: [Errno 28] " + cp949 + "\r\n", Stream::err)
                                       .exit(1)));
  WineProgram program("dabori.com", user);
  ASSERT_NE(program.port, 0) << "address line: " << program.address;

  const Json queued = download(program, "https://v.test/full", user.profile / "Downloads");
  ASSERT_EQ(queued["ids"].size(), 1u) << queued;
  Json job;
  ASSERT_TRUE(wait_for([&] {
    job = job_of(program, queued["ids"][0]);
    return job["state"] == "error";
  })) << job;
  const std::string error = job["error"];
  EXPECT_TRUE(error.starts_with("디스크 공간이 부족합니다. 저장 폴더의 여유 공간을 확인하세요.")) << error;
  EXPECT_NE(error.find("[Errno 28] 디스크 공간이 부족합니다"), std::string::npos) << error;
  EXPECT_EQ(program.interrupt(), 0);
}

// An engine that starts a helper (as it starts ffmpeg) holding its output, and waits.
TEST(Wine, CancelAndShutdownEndTheEnginesWholeTree) {
  KoreanUser user;
  const fs::path marks = install_engine(
      user, Script()
                .on({.first = "--version"}, Steps().line("2025.01.01"))
                .on({}, Steps()
                            .progress("downloading", 100, 1000, "{name}")
                            .spawn("helper", "{name}.helper")
                            .gate("never"))
                .part("helper", Steps().sleep(600)));
  const std::string token = user.root.filename().string();  // in the engine's path, so in its command line
  WineProgram program("dabori.com", user);
  ASSERT_NE(program.port, 0) << "address line: " << program.address;

  const auto start = [&](const std::string& name) {
    const Json queued = download(program, "https://v.test/" + name, user.profile / "Downloads");
    EXPECT_TRUE(wait_for([&] { return fs::exists(marks / (name + ".helper")); })) << name;
    EXPECT_GE(processes_naming(token).size(), 2u) << "the engine and its helper (and maybe a version query)";
    return queued["ids"].size() == 1 ? queued["ids"][0].get<std::string>() : std::string();
  };

  const std::string cancelled = start("first");
  httplib::Client client("127.0.0.1", program.port);
  ASSERT_TRUE(client.Post("/api/cancel", Json{{"id", cancelled}}.dump(), "application/json"));
  EXPECT_TRUE(wait_for([&] { return job_of(program, cancelled)["state"] == "canceled"; }));
  EXPECT_TRUE(wait_for([&] { return processes_naming(token).empty(); })) << "cancel left a process behind";

  start("second");
  EXPECT_EQ(program.interrupt(), 0);
  EXPECT_TRUE(wait_for([&] { return processes_naming(token).empty(); })) << "shutdown left a process behind";
}

std::string zip_of(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& members) {
  const fs::path path = folder / "ffmpeg.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : members) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The test CA joins the system's bundle, which wine's certificate store reads, in this
// namespace only and for as long as this lives.
class TrustedCa {
 public:
  TrustedCa(const TestCa& ca, const fs::path& folder) {
    const fs::path bundle = folder / "bundle.pem";
    {
      std::ofstream out(bundle, std::ios::binary);
      out << std::ifstream(SYSTEM_BUNDLE, std::ios::binary).rdbuf() << std::ifstream(ca.ca_cert, std::ios::binary).rdbuf();
    }
    mounted = ::mount(bundle.c_str(), SYSTEM_BUNDLE, nullptr, MS_BIND, nullptr) == 0;
  }
  ~TrustedCa() {
    if (mounted) ::umount(SYSTEM_BUNDLE);
  }
  TrustedCa(const TrustedCa&) = delete;
  TrustedCa& operator=(const TrustedCa&) = delete;

  bool mounted = false;
};

std::string sha256_hex(const std::string& bytes) {
  Sha256 sum;
  sum.update(bytes);
  return sum.hex_digest();
}

TEST(Wine, ReleaseCheckAndFfmpegInstallGoOverHttpsThatTheSystemStoreTrusts) {
  KoreanUser user;
  const TestCa ca = make_test_ca(user.root / "ca");
  HttpsServer server(ca);
  server.routes().Get(STABLE_API, [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"tag_name": "2099.01.01"})", "application/json");
  });
  // Windows programs that answer "-version", as the install runs each once before using it.
  const auto tool = [](const std::string& first_line) {
    return stand_in_bytes(Script().on({.first = "-version"}, Steps().line(first_line)), STAND_IN);
  };
  const std::string zip = zip_of(user.root, {{"ffmpeg-7/bin/ffmpeg.exe", tool("ffmpeg version 7")},
                                             {"ffmpeg-7/bin/ffprobe.exe", tool("ffprobe version 7")}});
  server.routes().Get(ZIP_PATH + ".sha256", [&zip](const httplib::Request&, httplib::Response& response) {
    response.set_content(sha256_hex(zip), "text/plain");
  });
  // The first host sends the download on to the second path, as the real hosts do.
  server.routes().Get(ZIP_PATH, [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/mirror/ffmpeg.zip");
  });
  server.routes().Get("/mirror/ffmpeg.zip", [&zip](const httplib::Request&, httplib::Response& response) {
    response.set_content(zip, "application/zip");
  });
  server.start(REMOTE_PORT);

  const TrustedCa trusted(ca, user.root);
  ASSERT_TRUE(trusted.mounted) << "bind-mount the bundle";

  WineProgram program("dabori.com", user);
  ASSERT_NE(program.port, 0) << "address line: " << program.address;

  Json tools;
  ASSERT_TRUE(wait_for([&] {
    tools = tools_of(program);
    return tools["tools"]["update"]["checked"] == true;
  })) << tools;
  EXPECT_EQ(tools["tools"]["update"]["error"], "") << tools;
  EXPECT_EQ(tools["tools"]["update"]["latest"], "2099.01.01") << tools;

  ASSERT_EQ(program.post("/api/install-ffmpeg")->status, 200);
  ASSERT_TRUE(wait_for([&] {
    tools = tools_of(program);
    return tools["maint"]["busy"] == false && tools["maint"]["what"] == "ffmpeg";
  })) << tools;
  EXPECT_EQ(tools["maint"]["error"], "") << tools;
  EXPECT_TRUE(fs::is_regular_file(user.data() / "bin" / "ffmpeg.exe"));
  EXPECT_TRUE(fs::is_regular_file(user.data() / "bin" / "ffprobe.exe"));
  EXPECT_EQ(program.interrupt(), 0);
}

// Edge as the compiled stand-in, registered where Windows registers it: it notes its
// arguments and shows a window until it is killed.
constexpr const char* EDGE_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// What the stand-in Edge does: by default note its arguments and show a window until killed.
fs::path install_edge(const KoreanUser& user, const std::function<Steps(const std::string& args_file)>& does =
                                                  [](const std::string& args_file) {
                                                    return Steps().write_args(args_file).window("Edge", 1000, 880);
                                                  }) {
  const fs::path marks = user.root / "marks";
  fs::create_directories(marks);
  const fs::path edge = user.root / "Edge" / "msedge.exe";
  write_stand_in(edge, Script().control(windows_path(marks)).on({}, does("{control}/edge-args")), STAND_IN);
  registry(WINDOWED, {"add", EDGE_KEY, "/ve", "/d", windows_path(edge), "/f"});
  return marks / "edge-args";
}

// Edge as not installed; a key that is not there is as good.
void remove_edge() {
  try {
    registry(WINDOWED, {"delete", EDGE_KEY, "/f"});
  } catch (const std::runtime_error&) {
  }
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(WineAppWindow, EdgeShowsThePageOnTheProgramsProfileAndEndsWithTheProgram) {
  const struct {
    const char* name;
    bool edge_ends;  // else the program does
  } ways[] = {{"Edge's window closes", true}, {"the program crashes", false}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    KoreanUser user;
    const fs::path args_file = install_edge(user);
    fs::remove(BROWSER.parent_path() / "opened");
    WineProgram program("dabori.exe", user, WINDOWED, {});
    ASSERT_NE(program.port, 0) << "address line: " << program.address;
    std::vector<std::string> args;
    ASSERT_TRUE(wait_for([&] {
      args = lines_of(args_file);
      return std::find(args.begin(), args.end(), "--window-size=1000,880") != args.end();
    })) << "Edge never started with its window's size: " << testing::PrintToString(args)
        << " opened: " << read_text(BROWSER.parent_path() / "opened");
    const std::string profile = windows_path(user.data() / "app-window");
    for (const std::string& expected : {"--app=" + program.address + "#app-window", "--user-data-dir=" + profile,
                                        std::string("--no-first-run"), std::string("--no-default-browser-check"),
                                        std::string("--disable-sync")}) {
      EXPECT_NE(std::find(args.begin(), args.end(), expected), args.end()) << expected << " in " << testing::PrintToString(args);
    }
    EXPECT_TRUE(fs::is_directory(user.data() / "app-window"));

    // The size service steps Edge's window, found by its process.
    Json fitted;
    ASSERT_TRUE(wait_for([&] {
      const auto reply = program.post("/api/fit", {{"dw", -100}, {"dh", 40}});
      fitted = reply ? Json::parse(reply->body, nullptr, false) : Json();
      return fitted["ok"] == true;
    })) << fitted;
    EXPECT_EQ(fitted, (Json{{"ok", true}, {"changed", true}, {"w", 900}, {"h", 920}}));
    EXPECT_FALSE(fs::exists(BROWSER.parent_path() / "opened")) << "no browser mode beside the app window";

    const std::string edge_token = user.root.filename().string();  // in Edge's command line only
    const std::vector<long> edge = processes_naming(edge_token);
    ASSERT_EQ(edge.size(), 1u);
    if (way.edge_ends) {
      ::kill(static_cast<pid_t>(edge.front()), SIGKILL);
      EXPECT_TRUE(program.ends_within(60)) << "the program outlived its window";
      EXPECT_EQ(program.wait(), 0);
    } else {
      program.kill();
      program.wait();
      EXPECT_TRUE(wait_for([&] { return processes_naming(edge_token).empty(); })) << "Edge outlived the program";
    }
  }
}

// Edge missing, or not showing a window in time: browser mode, and no Edge left running.
TEST(WineAppWindow, WithoutAnEdgeWindowBrowserModeOpensTheAddress) {
  const struct {
    const char* name;
    std::optional<Steps> edge;  // none: no Edge registered
  } cases[] = {
      {"no Edge", std::nullopt},
      {"Edge ends without a window", Steps().write_args("{control}/edge-args")},
      {"Edge shows no window in time", Steps().write_args("{control}/edge-args").sleep(600)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KoreanUser user;
    fs::path args_file;
    if (c.edge) {
      args_file = install_edge(user, [&](const std::string&) { return *c.edge; });
    } else {
      remove_edge();
    }
    const fs::path opened = BROWSER.parent_path() / "opened";
    fs::remove(opened);
    WineProgram program("dabori.exe", user, WINDOWED, {});
    ASSERT_NE(program.port, 0) << "address line: " << program.address;
    EXPECT_TRUE(wait_for([&] { return read_text(opened) == program.address; })) << read_text(opened);
    if (c.edge) {
      EXPECT_TRUE(fs::exists(args_file)) << "Edge was never started";
    }
    EXPECT_TRUE(wait_for([&] { return processes_naming(user.root.filename().string()).empty(); }))
        << "Edge outlived its chance";
    EXPECT_EQ(Json::parse(program.post("/api/fit")->body, nullptr, false),
              (Json{{"ok", false}, {"error", "창이 없습니다(브라우저 모드)."}}));
    program.kill();
  }
  remove_edge();
}

// A setup program (the installer or its uninstaller) of the session, run to its end; its exit
// code, -1 when it runs past the limit. Wine 8 under a Korean locale crashes every Delphi
// program in its run-time library's start (the Korean calendar's eras), so these run under an
// English one. Their output goes nowhere: what they leave running (wine's own helpers) would
// hold a pipe.
int run_setup_program(const Session& session, const KoreanUser& user, const std::vector<std::string>& args) {
  std::vector<std::string> command{"bash", WINE_RUN, session.state.string()};
  command.insert(command.end(), args.begin(), args.end());
  Env env = user.env(session);
  env["DABORI_WINE_LOCALE"] = "en_US.UTF-8";
  Child child(command, env, Streams::discarded);
  if (!child.wait_for(300)) {
    child.kill_tree();
    child.wait();
    return -1;
  }
  return child.wait();
}

// The update server of the Windows test build (its update host is localhost, on HTTPS's own
// port), trusted through the system's store, offering the next release's setup program.
class UpdateServer {
 public:
  UpdateServer(const fs::path& folder, const fs::path& setup)
      : setup_(read_text(setup)), ca_(make_test_ca(folder / "update-ca")), server_(ca_) {
    server_.routes().Get("/check", [this](const httplib::Request&, httplib::Response& response) {
      const Json offer = {{"update_available", true},
                          {"latest_version", DABORI_NEXT_VERSION},
                          {"download", "https://localhost/dl/dabori_setup.exe"},
                          {"sha256", sha256_hex(setup_)}};
      response.set_content(offer.dump(), "application/json");
    });
    server_.routes().Get("/dl/dabori_setup.exe", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(setup_, "application/octet-stream");
    });
    server_.start(443);
    trusted_ = std::make_unique<TrustedCa>(ca_, folder);
  }
  bool trusted() const { return trusted_->mounted; }

 private:
  std::string setup_;
  TestCa ca_;
  HttpsServer server_;  // ends before what it serves
  std::unique_ptr<TrustedCa> trusted_;
};

// The session's processes whose command line names text: a program's Windows path is the same
// in every prefix, its prefix is not.
std::vector<long> session_processes_naming(const Session& session, const std::string& text) {
  const std::string prefix = "WINEPREFIX=" + (session.state / "prefix").string() + '\0';
  std::vector<long> found;
  for (const long pid : processes_naming(text)) {
    if (read_text("/proc/" + std::to_string(pid) + "/environ").find(prefix) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// A value of the release's uninstall key, as reg.exe prints it.
std::string uninstall_value(const char* name) {
  const auto [code, output] =
      run_quiet({"bash", WINE_RUN, WINDOWED.state.string(), "reg", "query", UNINSTALL_KEY, "/v", name}, 120);
  return code == 0 ? output : "";
}

// A release as the user meets it: the per-user install of the built setup program, silent as
// the self-update runs it; the installed console twin serves the page and finds the tools
// shipped beside it; the installed program updates itself to the next release from the
// update server; the uninstaller takes away all the setup programs made but the user's data.
TEST(WineRelease, InstallsRunsUpdatesItselfAndUninstallsKeepingTheData) {
  for (const fs::path& setup : {SETUP, NEXT_SETUP}) {
    if (!fs::exists(setup)) GTEST_SKIP() << "no setup program at " << setup << " (scripts/test.sh builds it)";
  }
  KoreanUser user;
  user.auto_update = true;
  user.sign_in(WINDOWED);
  fs::create_directories(user.local / "Temp");  // where the update's installer and script go
  remove_edge();
  const fs::path user_home = WINDOWED.state / "prefix" / "drive_c" / "users" / "root";
  const fs::path folder = user_home / "AppData" / "Local" / "Programs" / "Dabori";
  const std::string folder_name = "C:\\users\\root\\AppData\\Local\\Programs\\Dabori";  // as the program names it
  const fs::path menu_entry = user_home / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                              from_utf8("다보리.lnk");
  const UpdateServer update_server(user.root, NEXT_SETUP);
  ASSERT_TRUE(update_server.trusted()) << "bind-mount the bundle";
  const fs::path update_log = user.data() / "update.log";

  ASSERT_EQ(run_setup_program(WINDOWED, user,
                              {SETUP.string(), "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CURRENTUSER",
                               "/LOG=" + windows_path(user.root / "setup.log")}),
            0)
      << read_text(user.root / "setup.log");
  for (const char* file : {"dabori.exe", "dabori.com", "unins000.exe", "_internal/web/index.html", "_internal/bin/yt-dlp.exe",
                           "_internal/bin/ffmpeg.exe", "_internal/bin/deno.exe"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  }
  EXPECT_TRUE(fs::is_regular_file(menu_entry));
  EXPECT_FALSE(fs::exists(user_home / "Desktop" / from_utf8("다보리.lnk"))) << "no desktop icon unless chosen";
  EXPECT_NE(uninstall_value("DisplayVersion").find(DABORI_VERSION), std::string::npos);

  {
    // With no window to show its progress in, the console twin leaves the update alone.
    WineProgram program((folder / "dabori.com").string(), user, WINDOWED);
    ASSERT_NE(program.port, 0) << "address line: " << program.address;
    EXPECT_EQ(program.get("/")->status, 200);
    const Json tools = tools_of(program);
    EXPECT_EQ(tools["tools"]["app_version"], DABORI_VERSION) << tools;
    for (const auto& [tool, file] : {std::pair{"ytdlp_path", "yt-dlp.exe"}, {"ffmpeg_path", "ffmpeg.exe"}, {"deno_path", "deno.exe"}}) {
      EXPECT_EQ(tools["tools"][tool], folder_name + "\\_internal\\bin\\" + file) << tools;
    }
    // The user's own setting, which must outlive the program.
    EXPECT_EQ(program.post("/api/config", {{"concurrency", 3}})->status, 200);
    EXPECT_EQ(program.interrupt(), 0);
    EXPECT_NE(read_text(update_log).find("창 없이 실행 중이라 창을 띄우지 않습니다"), std::string::npos) << read_text(update_log);
  }

  // The program itself, as the Start menu starts it: it shows the download's progress, hands
  // over to its script and ends; the script installs the next release over it and starts it,
  // which opens its page in the browser.
  const fs::path opened = BROWSER.parent_path() / "opened";
  fs::remove(opened);
  user.locale = "en_US.UTF-8";  // the setup program runs in the program's environment (see run_setup_program)
  {
    Child old_release({"bash", WINE_RUN, WINDOWED.state.string(), (folder / "dabori.exe").string()}, user.env(WINDOWED),
                      Streams::discarded);
    EXPECT_EQ(old_release.wait(), 0) << read_text(update_log);
  }
  std::string address;
  ASSERT_TRUE(wait_for([&] { return !(address = read_text(opened)).empty(); }, std::chrono::seconds(300)))
      << "the next release never opened its page\n"
      << read_text(update_log) << read_text(user.data() / "setup.log");
  const int port = std::stoi(address.substr(address.rfind(':') + 1));  // the browser gets it with a "/" after
  {
    httplib::Client client("127.0.0.1", port);
    const auto reply = client.Get("/api/tools");
    ASSERT_TRUE(reply) << address;
    EXPECT_EQ(Json::parse(reply->body, nullptr, false)["tools"]["app_version"], DABORI_NEXT_VERSION);
  }
  const std::string log = read_text(update_log);
  for (const std::string& line : {std::string("자동 진행 — v") + DABORI_VERSION + " → v" + DABORI_NEXT_VERSION,
                                  std::string("헬퍼 실행 — target=") + DABORI_NEXT_VERSION + " dir=" + folder_name,
                                  std::string("설치 성공 확인 — 현재 v") + DABORI_NEXT_VERSION + " (대상 " + DABORI_NEXT_VERSION + ")"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }
  EXPECT_FALSE(fs::exists(user.data() / ".update")) << "the attempt record outlived the update";
  EXPECT_NE(read_text(user.data() / "setup.log").find("Installation process succeeded"), std::string::npos);
  EXPECT_NE(uninstall_value("DisplayVersion").find(DABORI_NEXT_VERSION), std::string::npos);
  // The next release ends as a crash would: what matters next is that it is gone.
  const auto next_release = [] { return session_processes_naming(WINDOWED, "Dabori\\dabori.exe"); };
  for (const long pid : next_release()) ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(wait_for([&] { return next_release().empty(); })) << "the next release runs on";

  // The uninstaller hands over to a copy of itself and ends at once: its work is awaited.
  const fs::path uninstall_log = user.root / "uninstall.log";
  EXPECT_EQ(run_setup_program(WINDOWED, user,
                              {(folder / "unins000.exe").string(), "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                               "/LOG=" + windows_path(uninstall_log)}),
            0);
  EXPECT_TRUE(wait_for([&] { return !fs::exists(folder); })) << "the program folder stays\n" << read_text(uninstall_log);
  EXPECT_FALSE(fs::exists(menu_entry));
  EXPECT_TRUE(wait_for([&] { return uninstall_value("DisplayName").empty(); })) << "the uninstall key stays";
  EXPECT_EQ(Json::parse(read_text(user.data() / "config.json"), nullptr, false).value("concurrency", 0), 3)
      << "the user's data went with the program";
}

// Lays the private 32-bit wine (scripts/wine32-root.sh, which built the setup program) over
// /usr in this namespace.
bool with_wine32() {
  const auto [code, root] = run_quiet({"bash", std::string(TEST_SOURCE_DIR) + "/../scripts/wine32-root.sh"}, 60);
  if (code != 0) return false;
  const std::string options = "lowerdir=" + root + "/usr:/usr";
  return ::mount("overlay", "/usr", "overlay", 0, options.c_str()) == 0;
}

// One wine session for the whole run: a session's start rewrites the profile variables in
// the registry, so it must not start again between a test's sign-in and its program.
bool wine_session(const Session& session, const char* action) {
  std::string env;
  for (const auto& [name, value] : session.extra) env += name + "='" + value + "' ";
  const fs::path script = fs::path(WINE_RUN).parent_path() / "wine-session.sh";
  return std::system((env + "bash '" + script.string() + "' " + action + " '" + session.state.string() + "'").c_str()) == 0;
}

bool start_session(const Session& session) { return wine_session(session, "start"); }

void end_session(const Session& session) { wine_session(session, "stop"); }

// The loopback interface of a fresh network namespace starts down.
bool bring_up_loopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

}  // namespace

int run_tests(int argc, char** argv) {
  const fs::path browser_folder = make_temp_folder("dabori-wine-browser-");
  BROWSER = browser_folder / "browser";
  write_executable(BROWSER, "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n");
  // A Korean Windows: its code pages are Korean.
  ::setenv("DABORI_WINE_LOCALE", "ko_KR.UTF-8", 1);
  // The setup program is a 32-bit program: the private 32-bit wine that built it joins this
  // namespace's /usr, and every test runs with wine32 present.
  if (fs::exists(SETUP) && !with_wine32()) {
    std::fprintf(stderr, "the private 32-bit wine cannot be laid over /usr\n");
    return 1;
  }
  const dabori::test::VirtualDisplay display(1280, 1024);
  WINDOWED.extra["DABORI_WINE_DISPLAY"] = display.name;
  for (const Session* session : {&HEADLESS, &WINDOWED}) {
    if (!start_session(*session)) {
      std::fprintf(stderr, "wine does not start in %s\n", session->state.c_str());
      return 1;
    }
  }
  // The program and its setup need Windows 10, which wine 8's prefixes do not claim by default.
  if (run_quiet({"bash", WINE_RUN, WINDOWED.state.string(), "winecfg", "-v", "win10"}, 120).first != 0) {
    std::fprintf(stderr, "wine's Windows version cannot be set\n");
    return 1;
  }
  // A link that browser mode opens goes to the browser stand-in (winebrowser's own setting).
  registry(WINDOWED, {"add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/d", BROWSER.string(), "/f"});
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  for (const Session* session : {&HEADLESS, &WINDOWED}) end_session(*session);
  fs::remove_all(browser_folder);
  return result;
}

}  // namespace dabori::test

int main(int argc, char** argv) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      !dabori::test::bring_up_loopback()) {
    std::perror("the wine tests need root for a network and mount namespace of their own");
    return 1;
  }
  return dabori::test::run_tests(argc, argv);
}
