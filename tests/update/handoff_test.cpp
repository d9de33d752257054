// The signature test's child and environment, the temporary names and the hand-off script.
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "support/stand_in.h"
#include "update_world.h"

namespace dabori::test {
namespace {

const Versions& V = versions();

class Signature : public UpdateTest {
 protected:
  fs::path root = world.home.root / "windows";
  fs::path installer = world.tmp / ("dabori_update_" + underscored(V.next) + "_1.exe");
  fs::path env_dump = world.tmp / "signature-env.txt";
  // Must stay below root, because members are initialised in the order of declaration and this one
  // reads it.
  ScopedEnv system_root{"SystemRoot", to_utf8(root)};

  void SetUp() override {
    // The base clears the temporary folder, so it has to run before the installer is written
    // there. The root lies outside that folder and needs its own removal.
    UpdateTest::SetUp();
    fs::remove_all(root);
    write_text(installer, "MZ");
  }

  // A powershell.exe in its usual place below SystemRoot that prints `out` and `err`.
  void stand_in(const std::string& out, const std::string& err = "") {
    // The environment dump doubles as proof that the child ran: no dump means that nothing was
    // started.
    write_stand_in(root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe",
                   Steps().write_env(to_utf8(env_dump)).bytes(out).bytes(err, Stream::err));
  }
};

TEST_F(Signature, NoPublisherStartsNothing) {
  // This child would answer Valid, so the missing dump below shows that it was not asked, rather
  // than that it failed.
  stand_in("Valid\r\n");
  EXPECT_EQ(verify_signature(installer), std::make_pair(true, std::string("서명 검증 안 함(인증서 미도입)")));
  // A publisher made only of spaces counts as none.
  UPDATE_SITE.publisher = "   ";
  EXPECT_EQ(verify_signature(installer), std::make_pair(true, std::string("서명 검증 안 함(인증서 미도입)")));
  EXPECT_FALSE(fs::exists(env_dump));
}

TEST_F(Signature, Verdicts) {
  // The spaces around the name must be trimmed and case ignored, or the first row, with CN=DABORI
  // SOFT, would not match. The second row breaks the subject across two lines, which must be
  // joined before comparing.
  UPDATE_SITE.publisher = " Dabori Soft ";
  struct Case {
    std::string out;
    std::string err;
    bool passes;
    std::string message;
  };
  // Runs of white space shrink to one space, so the start becomes "Import failed: ", 15
  // characters. The message is cut at 120, which leaves 105 of the 200 letters.
  const std::string long_err = "Import  failed:\r\n\t" + std::string(200, 'e');
  for (const Case& c : std::vector<Case>{
           {"Valid\r\nCN=DABORI SOFT, O=Dabori Soft, C=KR\r\n", "", true, "서명 확인됨"},
           {"\r\n  Valid  \r\n\r\nCN=Dabori\r\n Soft Inc\r\n", "", true, "서명 확인됨"},
           {"NotSigned\r\n\r\n", "", false, "서명 상태 NotSigned"},
           {"Valid\r\nCN=Someone Else\r\n", "", false, "발행자 불일치"},
           {"Valid\r\n", "", false, "발행자 불일치"},
           {"", "", false, "서명 정보를 읽지 못함(출력 없음)"},
           {" \r\n", long_err, false, "서명 정보를 읽지 못함(Import failed: " + std::string(120 - 15, 'e') + ")"}}) {
    stand_in(c.out, c.err);
    EXPECT_EQ(verify_signature(installer), std::make_pair(c.passes, c.message)) << c.out;
  }
}

TEST_F(Signature, EnvironmentHoldsFiveVariablesAndThePathOnlyThere) {
  UPDATE_SITE.publisher = "Dabori";
  stand_in("Valid\r\nCN=Dabori\r\n");
  ASSERT_TRUE(verify_signature(installer).first);
  const std::string dump = read_text(env_dump);
  const std::string ps = (root / "System32" / "WindowsPowerShell" / "v1.0").string();
  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("PWD=")) lines.push_back(line);  // the stand-in's shell adds it
  }
  std::sort(lines.begin(), lines.end());
  // Compares the complete list, so a variable inherited from the test process would fail it. PATH
  // is joined with the Windows separator even on Linux.
  EXPECT_EQ(lines, (std::vector<std::string>{"DABOR_VERIFY=" + installer.string(),
                                             "PATH=" + (root / "System32").string() + ";" + ps,
                                             "PSModulePath=" + ps + "/Modules", "SystemRoot=" + root.string(),
                                             "windir=" + root.string()}));
  // An empty root falls back to the usual Windows folder.
  EXPECT_EQ(verify_env(installer, "")["SystemRoot"], "C:\\Windows");
}

TEST_F(Signature, FailureToRunIsReported) {
  UPDATE_SITE.publisher = "Dabori";
  // No powershell.exe below SystemRoot, and none called "powershell" on PATH.
  const auto [passes, message] = verify_signature(installer);
  EXPECT_FALSE(passes);
  // Only the start is fixed, since the rest depends on the error met.
  EXPECT_TRUE(message.starts_with("서명 확인 중 오류(")) << message;
}

TEST_F(Signature, FailedSignatureRemovesTheInstaller) {
  UPDATE_SITE.publisher = "Dabori";
  stand_in("HashMismatch\r\n");
  const std::string body = installer_bytes(1000000);
  world.route("/setup.exe", serve_body(body));
  const fs::path dest = setup_dest(V.next);
  try {
    // The hash is the right one, so only the signature can refuse the file. ADD_FAILURE does not
    // throw, so a download that passes is not caught below.
    download(world.origin + "/setup.exe", dest, {}, sha256_hex(body));
    ADD_FAILURE() << "a failed signature passed";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "설치파일 서명 확인 실패 — 실행하지 않았습니다(서명 상태 HashMismatch).");
  }
  EXPECT_FALSE(fs::exists(dest));
  // The child was pointed at the downloaded file, not at the installer the fixture wrote.
  EXPECT_EQ(read_text(env_dump).find("DABOR_VERIFY=" + dest.string()) != std::string::npos, true);
}

TEST_F(UpdateTest, TemporaryNames) {
  const std::string pid = std::to_string(getpid());
  // The process number keeps two running copies apart: 3.9.0 in process 4321 gives
  // dabori_update_3_9_0_4321.exe. An empty version is written as x.
  EXPECT_EQ(setup_dest(V.next), world.tmp / ("dabori_update_" + underscored(V.next) + "_" + pid + ".exe"));
  EXPECT_EQ(helper_path(V.next), world.tmp / ("dabori_helper_" + underscored(V.next) + "_" + pid + ".cmd"));
  EXPECT_EQ(setup_dest(""), world.tmp / ("dabori_update_x_" + pid + ".exe"));
  EXPECT_EQ(helper_path(""), world.tmp / ("dabori_helper_x_" + pid + ".cmd"));
}

TEST_F(UpdateTest, HelperScriptIsFifteenAsciiLinesWithCrLf) {
  // The script waits for the program to end before it installs. Find sets errorlevel 1 once the
  // process number is no longer listed; otherwise N rises, and at 60 the wait is given up after 59
  // pings of about a second each. The installer runs with /wait, so the program starts and the
  // files are deleted only after it has finished.
  const std::vector<std::string> lines = {
      "@echo off",
      "setlocal",
      "set N=0",
      ":wait",
      R"("%SystemRoot%\System32\tasklist.exe" /FI "PID eq %DABOR_PID%" /NH 2>nul | "%SystemRoot%\System32\find.exe" "%DABOR_PID%" >nul)",
      "if errorlevel 1 goto go",
      "set /a N+=1",
      "if %N% GEQ 60 goto go",
      R"("%SystemRoot%\System32\ping.exe" -n 2 127.0.0.1 >nul)",
      "goto wait",
      ":go",
      R"(start "" /wait "%DABOR_SETUP%" /SILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL /DIR="%DABOR_DIR%" /LOG="%DABOR_LOG%")",
      R"(start "" "%DABOR_APP%")",
      R"(del "%DABOR_SETUP%" >nul 2>&1)",
      R"(del "%~f0" >nul 2>&1)",
  };
  std::string expected;
  for (const std::string& line : lines) expected += line + "\r\n";
  EXPECT_EQ(std::string(_HELPER_CMD), expected);
  // Through unsigned char, because a plain char may be signed, and then a byte of 0x80 or more
  // would be negative and pass.
  for (unsigned char c : std::string(_HELPER_CMD)) EXPECT_LT(c, 0x80);
}

TEST_F(UpdateTest, HelperEnvironmentAddsFiveVariables) {
  // Unlike the signature child, the helper inherits the whole environment, and this variable shows
  // it.
  const ScopedEnv own("DABORI_TEST_OWN", "kept");
  const fs::path setup = world.tmp / from_utf8("설치 파일.exe");
  const Env env = helper_env(setup);
  EXPECT_EQ(env.at("DABORI_TEST_OWN"), "kept");
  EXPECT_EQ(env.at("DABOR_PID"), std::to_string(getpid()));
  EXPECT_EQ(env.at("DABOR_SETUP"), to_utf8(setup));
  EXPECT_EQ(env.at("DABOR_APP"), to_utf8(fs::canonical("/proc/self/exe")));
  EXPECT_EQ(env.at("DABOR_DIR"), to_utf8(app_dir()));
  EXPECT_EQ(env.at("DABOR_LOG"), to_utf8(world.home.folders.data / "setup.log"));
  // The variable is neither added nor dropped: it is there only if this process has it.
  EXPECT_EQ(env.count("PYTHONUTF8"), get_env("PYTHONUTF8") ? 1u : 0u);
}

TEST_F(UpdateTest, HandOffNeedsWindows) {
  const auto [started, error] = run_installer_detached(world.tmp / "setup.exe", V.next);
  EXPECT_FALSE(started);
  EXPECT_NE(error.find("Windows"), std::string::npos) << error;
  // The refusal comes before the script is written or a line is logged.
  EXPECT_FALSE(fs::exists(helper_path(V.next)));
  EXPECT_FALSE(fs::exists(UPDATE_LOG()));
}

}  // namespace
}  // namespace dabori::test
