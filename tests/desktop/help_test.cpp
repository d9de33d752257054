// The help document: opened with the system's open action, and a Korean answer, not
// "opened", when there is nothing to open or nothing to open it with.
#include <gtest/gtest.h>

#include "app/desktop/browser_desktop.h"
#include "base/failure.h"
#include "support/stand_in.h"
#include "support/temp_home.h"
#include "support/test_os.h"
#include "support/wait_for.h"

namespace dabori {
namespace {

using test::TempHome;

TEST(Help, OpensTheDocumentOrSaysWhyNot) {
  TempHome home;
  const Folders folders = Folders::at(home.root / "app", home.data());
  const fs::path help = folders.res / from_utf8("설명서.html");
  const fs::path tools = home.root / "tools";
  const fs::path opened = home.root / "opened";
  fs::create_directories(tools);
  test::write_stand_in(tools / "xdg-open", test::Steps().write(to_utf8(opened), "{1}"));
  BrowserDesktop desktop({}, folders);
  const auto answer = [&] {
    try {
      desktop.open_help();
      return std::string("opened");
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), Failure::Kind::declined);
      return std::string(failure.what());
    }
  };

  {
    test::ScopedEnv path("PATH", to_utf8(tools));
    EXPECT_EQ(answer(), HELP_MISSING);
    fs::create_directories(help.parent_path());
    test::write_text(help, "<html></html>");
    EXPECT_EQ(answer(), "opened");
  }
  EXPECT_TRUE(test::wait_for([&] { return test::read_text(opened) == to_utf8(help); })) << "the open action got no document";
  test::ScopedEnv nothing("PATH", to_utf8(home.root / "empty"));
  EXPECT_EQ(answer(), HELP_UNOPENED + to_utf8(help));
}

}  // namespace
}  // namespace dabori
