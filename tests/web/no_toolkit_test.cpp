// A run without windows maps none of the toolkit; a window start whose window module is
// missing still serves, and opens the page in the default browser.
#include <gtest/gtest.h>

#include "support/process_probe.h"
#include "support/stand_in.h"
#include "support/wait_for.h"
#include "web/web_support.h"

namespace dabori {
namespace {

using test::exchange;
using test::HeadlessProgram;
using test::TempHome;

// GTK, WebKitGTK, and the module that brings them.
constexpr const char* TOOLKIT_LIBRARIES[] = {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                                             "libdabori_window"};
// The server's own (curl and what it links, OpenSSL, SQLite, the sanitizers') are about 40;
// the toolkit and GLib brought some 140 more.
constexpr std::size_t FEW_LIBRARIES = 64;

void expect_no_toolkit(long pid) {
  const std::set<std::string> mapped = test::mapped_libraries(pid);
  for (const std::string& name : mapped) {
    for (const char* toolkit : TOOLKIT_LIBRARIES) EXPECT_FALSE(name.starts_with(toolkit)) << name;
  }
  EXPECT_LE(mapped.size(), FEW_LIBRARIES);
}

int get_page(int port) { return exchange(port, "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n").status; }

TEST(NoToolkit, ARunWithoutWindowsMapsNoneOfIt) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    Env env;
  } cases[] = {
      {"--headless, a display named", {"--headless"}, {{"DISPLAY", ":0"}}},
      {"no display", {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    HeadlessProgram program(home, c.env, DABORI_EXE, c.args);
    EXPECT_EQ(get_page(program.port), 200);
    expect_no_toolkit(program.child().pid());
    test::expect_clean_stop(program);
  }
}

TEST(NoToolkit, AWindowStartWithoutTheModuleOpensThePageInTheBrowser) {
  TempHome home;
  const test::PrivateInstall install(home);  // the program alone: no window module beside it
  test::write_text(install.web / "index.html", "<!doctype html><title>다보리</title>\n");
  const fs::path opened = home.root / "opened";
  test::write_stand_in(home.root / "bin" / "xdg-open", test::Steps().write(to_utf8(opened), "{1}"));
  HeadlessProgram program(home, {{"DISPLAY", ":0"}, {"PATH", (home.root / "bin").string()}}, install.exe, {});
  EXPECT_TRUE(test::wait_for([&] { return test::read_text(opened) == program.address; })) << "no browser opened";
  EXPECT_EQ(get_page(program.port), 200);
  expect_no_toolkit(program.child().pid());
  test::expect_clean_stop(program);
  const std::string& said = program.error_output();
  EXPECT_NE(said.find("창 모듈을 불러오지 못했습니다"), std::string::npos) << said;
  EXPECT_NE(said.find("화면을 기본 웹브라우저로 엽니다."), std::string::npos) << said;
}

}  // namespace
}  // namespace dabori
