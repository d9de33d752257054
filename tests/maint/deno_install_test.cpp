// The JavaScript runtime's install against a real HTTPS server: a real zip holding a
// stand-in runtime, its published checksum right, wrong or missing, and no server at all.
#include "maint_world.h"
#include "platform/platform.h"

namespace dabori::test {
namespace {

// The same bytes go into the zip and are compared with the installed file, so the runtime must
// come out of the archive unchanged.
const std::string STAND_IN = stand_in_bytes(deno_stand_in());
const std::string TRY_LATER = "\n→ 잠시 뒤 다시 시도해 주세요.";
// The closing line feed matters: expect_failure_text() then takes the text as a prefix, and the
// offline test appends the "오류: " line to it.
const std::string NO_DOWNLOAD = "JS 엔진을 내려받지 못했습니다 — 인터넷 연결을 확인한 뒤 다시 시도해 주세요.\n";

// The install runs in the background, so settle() must come before the record is read; otherwise
// the record could still show a running task.
Json run_install() {
  maint().install_deno();
  settle();
  return maint().maint_record();
}

Json ended(const std::string& message, const std::string& error) { return ended_task("deno", message, error); }

// The cast to unsigned char is needed because std::toupper() is undefined for negative char values
// other than EOF.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

using DenoInstall = MaintTest;

TEST_F(DenoInstall, PublishedChecksumInEitherLayoutInstallsTheRuntime) {
  const std::string zip = make_zip({{DENO_NAME, STAND_IN}});
  const std::string sum = sha256_hex(zip);
  const std::string layouts[] = {
      sum + "  " + DENO_ASSET + "\n",
      // What the Windows builds publish: PowerShell's list, upper-case.
      "\r\nAlgorithm : SHA256\r\nHash      : " + upper(sum) +
          "\r\nPath      : C:\\a\\deno\\deno\\target\\release\\deno-x86_64-pc-windows-msvc.zip\r\n\r\n",
  };
  for (const std::string& layout : layouts) {
    SCOPED_TRACE(layout);
    // Without this the second layout could pass on the file that the first one installed. The
    // install also has to cope with a missing folder.
    fs::remove_all(folders().user_bin);
    world.route(DENO_SUM, bytes_reply(layout, "text/plain"));
    world.route(DENO_ZIP, bytes_reply(zip, "application/zip"));
    EXPECT_EQ(run_install(), ended("JS 엔진(Deno) 2.9.6 설치 완료", ""));
    const fs::path deno = folders().user_bin / DENO_NAME;
    EXPECT_EQ(read_text(deno), STAND_IN);
    EXPECT_NE(fs::status(deno).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_FALSE(fs::exists(folders().data / "_deno_dl.zip"));
    EXPECT_EQ(deno_path(folders()), to_utf8(deno));
    EXPECT_EQ(maint().tool_status()["deno_version"], "2.9.6") << "the task's end empties the status cache";
    // rfind(text, 0) == 0 is a prefix test: the user folder must come first in PATH, ahead of a
    // system copy.
    EXPECT_EQ(engine_env(folders()).at("PATH").rfind(to_utf8(folders().user_bin) + PATH_LIST_SEP, 0), 0u);
  }
}

struct FailureCase {
  std::string name;
  Handler sum;  // null: no route, the server answers 404
  std::string zip;
  std::string error;  // a prefix when it ends in a line feed
};

TEST_F(DenoInstall, NothingIsInstalledUnlessTheDownloadIsThePublishedOne) {
  const std::string good = make_zip({{DENO_NAME, STAND_IN}});
  // A valid archive that does hold a runtime, so the checksum is the only ground for refusing it.
  const std::string other = make_zip({{DENO_NAME, STAND_IN + "# changed\n"}});
  // Its own sum is published in its case, so it passes the checksum and fails only when the
  // runtime is looked up inside.
  const std::string no_runtime = make_zip({{"bin/denort", STAND_IN}});
  const std::vector<FailureCase> cases = {
      {"wrong checksum", bytes_reply(sha256_hex(good) + "  x.zip\n"), other,
       "내려받은 JS 엔진이 공개된 검사값과 다릅니다." + TRY_LATER},
      {"checksum file without a hash", bytes_reply("not published yet\n"), good,
       "JS 엔진의 검사값을 읽지 못했습니다." + TRY_LATER},
      {"no checksum file", nullptr, good, NO_DOWNLOAD},
      {"no runtime in the archive", bytes_reply(sha256_hex(no_runtime) + "  x.zip\n"), no_runtime,
       "압축 파일 안에서 JS 엔진(Deno)을 찾지 못했습니다." + TRY_LATER},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Routes outlive a case. Left in place, the sum served for the second case would also answer
    // in "no checksum file", which needs a 404.
    world.reset_routes();
    if (c.sum) world.route(DENO_SUM, c.sum);
    world.route(DENO_ZIP, bytes_reply(c.zip));
    const Json end = run_install();
    EXPECT_EQ(end["message"], "");
    expect_failure_text(end["error"], c.error);
    EXPECT_FALSE(fs::exists(folders().user_bin / DENO_NAME));
    EXPECT_FALSE(fs::exists(folders().data / "_deno_dl.zip"));
  }
}

TEST_F(DenoInstall, OfflineSaysSoInKorean) {
  const RemoteHosts server = maint().hosts();
  RemoteHosts nobody = server;
  nobody.deno_releases = "https://127.0.0.1:9";  // nobody listens there
  maint().set_hosts(nobody);
  const Json end = run_install();
  maint().set_hosts(server);
  EXPECT_EQ(end["message"], "");
  EXPECT_EQ(end["error"].get<std::string>().rfind(NO_DOWNLOAD + "오류: ", 0), 0u) << end["error"];
  EXPECT_FALSE(fs::exists(folders().user_bin / DENO_NAME));
}

TEST(PublishedSha256, FindsTheNamedFilesSum) {
  const std::string a(64, 'a'), b(64, 'B');
  // "yt-dlp" is also the beginning of the names around it, so only a match of the whole name finds
  // the middle line. The "*" before it is the binary-mode mark of sha256sum.
  const std::string sums = a + "  yt-dlp.exe\n" + b + " *yt-dlp\n" + a + "  yt-dlp_linux\n";
  // The sum is listed as 64 "B" and comes back as 64 "b": results are lower-case, ready to compare
  // with a computed sum.
  EXPECT_EQ(_published_sha256(sums, "yt-dlp"), std::string(64, 'b'));
  EXPECT_EQ(_published_sha256(sums, "yt-dlp_macos"), "");
  // Without a name the first sum in the text is taken, here the one listed for yt-dlp.exe.
  EXPECT_EQ(_published_sha256(sums), a);
  EXPECT_EQ(_published_sha256(std::string(63, 'a') + "  yt-dlp\n", "yt-dlp"), "") << "too short for a SHA-256";
  EXPECT_EQ(_published_sha256(""), "");
}

}  // namespace
}  // namespace dabori::test
