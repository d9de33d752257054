#include <gtest/gtest.h>

#include <random>
#include <set>

#include "app/desktop/browser_desktop.h"
#include "app/web/web.h"
#include "web/web_support.h"

namespace dabori {
namespace {

using test::exchange;
using test::PortHolder;
using test::TempHome;
using test::write_text;

constexpr int PORTS_TRIED = 30;

// A block of ports, far from the program's own range, that this test holds whole.
std::vector<std::unique_ptr<PortHolder>> hold_block(int& first, int count) {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 50; ++attempt) {
    first = std::uniform_int_distribution<int>(20000, 30000)(random);
    std::vector<std::unique_ptr<PortHolder>> block;
    for (int p = first; p < first + count; ++p) {
      block.push_back(std::make_unique<PortHolder>(p));
      if (!block.back()->held()) break;
    }
    if (static_cast<int>(block.size()) == count && block.back()->held()) return block;
  }
  throw std::runtime_error("no free block of ports");
}

// Servers live to the end of the process, as they do in the program: their threads are
// never joined, so nothing may destroy them, nor the desktop they were given.
BrowserDesktop& desktop() {
  static auto* services = new BrowserDesktop({"false"}, Folders{});
  return *services;
}

// Each server with the program's state of its own home, kept as long as the server.
Served serve(const Folders& folders, const std::string& host, int port) {
  static auto* states = new std::vector<std::unique_ptr<AppState>>;
  states->push_back(std::make_unique<AppState>(folders));
  return dabori::serve(*states->back(), desktop(), host, port);
}

Served keep(Served served) {
  static auto* servers = new std::vector<std::shared_ptr<Server>>;
  served.server->stop();
  servers->push_back(served.server);
  return served;
}

TEST(Serve, BindsTheNextPortWhenTheFirstIsTaken) {
  TempHome home;
  int first = 0;
  auto block = hold_block(first, 2);
  block.pop_back();  // first + 1 is free again
  const Served served = serve(home.folders, "127.0.0.1", first);
  EXPECT_EQ(served.server->port(), first + 1);
  EXPECT_EQ(served.address, "http://127.0.0.1:" + std::to_string(first + 1) + "/");
  // A reply that reads no folder, since later tests of this process set the folders anew.
  EXPECT_EQ(exchange(first + 1, "GET / HTTP/1.0\r\nHost: example.com\r\n\r\n").status, 403);
  keep(served);
}

TEST(Serve, FailsWhenThirtyPortsAreTaken) {
  TempHome home;
  int first = 0;
  auto block = hold_block(first, PORTS_TRIED);
  try {
    keep(serve(home.folders, "127.0.0.1", first));
    FAIL() << "a server started";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "사용 가능한 포트를 찾지 못했습니다.");
  }
}

TEST(Serve, CreatesTheSavedDownloadFolderAndNeverStopsOnIt) {
  const struct {
    const char* name;
    Json outdir;
    const char* created;  // relative to the temporary root, or nullptr
  } cases[] = {
      {"Korean nested folder", "받은 파일/다보리 영상", "받은 파일/다보리 영상"},
      {"a file in the way", "blocker/sub", nullptr},
      {"a number", 48213, nullptr},
      {"null", nullptr, nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path saved_cwd = fs::current_path();
    fs::current_path(home.root);  // a relative folder would land here
    write_text(home.root / "blocker", "");
    Json outdir = c.outdir;
    if (json_truthy(outdir) && outdir.is_string()) outdir = to_utf8(home.root / from_utf8(outdir.get<std::string>()));
    save_config(home.folders, {{"outdir", outdir}});
    int first = 0;
    hold_block(first, 1);  // a free port, released again
    EXPECT_NO_THROW(keep(serve(home.folders, "127.0.0.1", first)));
    if (c.created) {
      EXPECT_TRUE(fs::is_directory(home.root / from_utf8(c.created)));
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(home.root)) names.insert(to_utf8(entry.path().filename()));
    std::set<std::string> expected = {"blocker", "home", "local"};
    if (c.created) expected.insert("받은 파일");
    EXPECT_EQ(names, expected) << "nothing made in the working folder";
    fs::current_path(saved_cwd);
  }
}

}  // namespace
}  // namespace dabori
