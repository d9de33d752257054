// The installer download against a loopback HTTPS server: every check, in its order.
#include <cctype>

#include "update_world.h"

namespace dabori::test {
namespace {

const Versions& V = versions();

// The smallest body accepted as an installer: RefusedBodies shows that one byte less is turned
// down.
constexpr std::size_t MIN_SIZE = 1000000;

// Downloads to one destination path and turns a thrown failure into its text, so that tables of
// cases can compare messages.
class Download : public UpdateTest {
 protected:
  fs::path dest = setup_dest(V.next);

  struct Calls {
    // Bytes received so far and the expected total, one pair per callback in order. The total is 0
    // when the server sends no length.
    std::vector<std::pair<long long, long long>> seen;
  };

  // Runs the download and gives its failure text, empty on success.
  std::string run(const std::string& path, const std::string& sha, Calls* calls = nullptr,
                  std::optional<double> deadline = std::nullopt, const std::string& url = "") {
    try {
      const Progress progress = [calls](long long got, long long total) {
        if (calls) calls->seen.emplace_back(got, total);
      };
      // A full url replaces origin and path, which lets a case name another host or scheme.
      // Failures arrive as exceptions, so a false return is itself a test failure.
      EXPECT_TRUE(download(url.empty() ? world.origin + path : url, dest, progress, sha, deadline));
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  // Nothing of the download is left in the temporary folder but, maybe, the installer.
  void expect_no_partial() {
    for (const auto& entry : fs::directory_iterator(world.tmp)) {
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
  }
};

TEST_F(Download, VerifiedInstallerArrivesWithProgress) {
  const std::string body = installer_bytes(MIN_SIZE);
  for (const bool with_length : {true, false}) {
    world.route("/setup.exe", serve_body(body, with_length));
    Calls calls;
    // Blanks around the expected hash must not matter.
    EXPECT_EQ(run("/setup.exe", "  " + sha256_hex(body) + " ", &calls), "");
    EXPECT_EQ(read_text(dest), body);
    ASSERT_FALSE(calls.seen.empty());
    EXPECT_EQ(calls.seen.back().first, static_cast<long long>(MIN_SIZE));
    for (std::size_t i = 0; i < calls.seen.size(); ++i) {
      EXPECT_EQ(calls.seen[i].second, with_length ? static_cast<long long>(MIN_SIZE) : 0);
      // Each report must grow, by at most 131072 bytes, with the first one measured from 0. A body
      // of 1000000 bytes therefore needs at least 8 reports.
      const long long before = i ? calls.seen[i - 1].first : 0;
      EXPECT_GT(calls.seen[i].first, before);
      EXPECT_LE(calls.seen[i].first - before, 131072);
    }
    EXPECT_EQ(world.last_request("/setup.exe").get_header_value("User-Agent"), APP_UA);
    EXPECT_FALSE(world.last_request("/setup.exe").has_header("Accept"));
    expect_no_partial();
  }
}

TEST_F(Download, UpperCaseHashAndAnOldFileAtDest) {
  const std::string body = installer_bytes(MIN_SIZE + 5);
  write_text(dest, "an older download");
  // += appends to the file name without a separator, so the suffix follows the whole name of dest.
  // This leftover must neither remain nor end up in the new file.
  write_text(fs::path(dest) += ".part", "a partial file from before");
  world.route("/setup.exe", serve_body(body));
  std::string upper = sha256_hex(body);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(run("/setup.exe", upper), "");
  EXPECT_EQ(read_text(dest), body);
  expect_no_partial();
}

TEST_F(Download, RefusedBeforeAnyTraffic) {
  struct Case {
    std::string url;
    std::string sha;
    std::string message;
  };
  // A well-formed hash, so that in the rows using it the address is what gets refused.
  const std::string good = sha256_hex("x");
  const std::string port = std::to_string(world.port);
  for (const Case& c : std::vector<Case>{
           {world.origin + "/setup.exe", std::string(63, 'a'), "무결성 해시가 없어 자동 업데이트를 중단했습니다."},
           {world.origin + "/setup.exe", std::string(63, 'a') + "g", "무결성 해시가 없어 자동 업데이트를 중단했습니다."},
           {world.origin + "/setup.exe", "", "무결성 해시가 없어 자동 업데이트를 중단했습니다."},
           {"http://127.0.0.1:" + port + "/setup.exe", good, "허용되지 않은 다운로드 주소입니다."},
           {"https://localhost:" + port + "/setup.exe", good, "허용되지 않은 다운로드 주소입니다."},
           {"https://127.0.0.1.example:" + port + "/setup.exe", good, "허용되지 않은 다운로드 주소입니다."},
           {"https://a127.0.0.1:" + port + "/setup.exe", good, "허용되지 않은 다운로드 주소입니다."},
           {"127.0.0.1/setup.exe", good, "허용되지 않은 다운로드 주소입니다."},
           {"https://[127.0.0.1/setup.exe", good, "허용되지 않은 다운로드 주소입니다."}}) {
    EXPECT_EQ(run("", c.sha, nullptr, std::nullopt, c.url), c.message) << c.url;
  }
  // No request and no file in the temporary folder: the refusal comes before a connection is used
  // or anything is written.
  EXPECT_EQ(world.hits("/setup.exe"), 0);
  EXPECT_TRUE(fs::is_empty(world.tmp));
}

TEST_F(Download, RefusedBodies) {
  struct Case {
    std::string name;
    Handler handler;
    std::string sha;
    std::string message;  // empty: the transfer's own failure
  };
  const std::string good = installer_bytes(MIN_SIZE);
  const std::string short_one = installer_bytes(MIN_SIZE - 1);
  const std::string not_mz = installer_bytes(MIN_SIZE, false);
  // The two rows without MZ differ only in their hash and give the same message, so the form of
  // the file is tested before its hash. The body that is one byte short comes with its correct
  // hash, so a matching hash does not excuse the size.
  for (const Case& c : std::vector<Case>{
           {"one byte short", serve_body(short_one), sha256_hex(short_one), "올바른 설치파일을 받지 못했습니다."},
           {"not MZ, hash right", serve_body(not_mz), sha256_hex(not_mz), "올바른 설치파일을 받지 못했습니다."},
           {"not MZ, hash wrong", serve_body(not_mz), sha256_hex(good), "올바른 설치파일을 받지 못했습니다."},
           {"empty", serve_body(""), sha256_hex(""), "올바른 설치파일을 받지 못했습니다."},
           {"wrong hash", serve_body(good), sha256_hex(not_mz), "무결성 검증 실패(해시 불일치) — 실행하지 않았습니다."},
           {"truncated", serve_truncated(good, MIN_SIZE / 2), sha256_hex(good), ""},
           {"not found", serve_json("gone", 404), sha256_hex(good), ""}}) {
    world.route("/setup.exe", c.handler);
    const std::string failure = run("/setup.exe", c.sha);
    // For a cut-off transfer or a 404 the wording is left open; it only has to fail.
    if (c.message.empty()) {
      EXPECT_FALSE(failure.empty()) << c.name;
    } else {
      EXPECT_EQ(failure, c.message) << c.name;
    }
    EXPECT_FALSE(fs::exists(dest)) << c.name;
    expect_no_partial();
  }
}

TEST_F(Download, RedirectsStayOnTheUpdateHost) {
  const std::string body = installer_bytes(MIN_SIZE);
  const std::string port = std::to_string(world.port);
  world.route("/setup.exe", serve_body(body));
  // A relative hop and then an absolute one to the same origin are both followed, with different
  // redirect codes.
  world.route("/hop1", redirect_to("/hop2", 301));
  world.route("/hop2", redirect_to(world.origin + "/setup.exe", 307));
  EXPECT_EQ(run("/hop1", sha256_hex(body)), "");
  EXPECT_EQ(world.hits("/setup.exe"), 1);

  struct Case {
    std::string location;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{"http://127.0.0.1:" + port + "/setup.exe", "허용되지 않은 이동: 127.0.0.1"},
                                         {"https://localhost:" + port + "/setup.exe", "허용되지 않은 이동: localhost"},
                                         {"file:///etc/passwd", "허용되지 않은 이동: file:///etc/passwd"}}) {
    world.reset();
    world.route("/setup.exe", serve_body(body));
    world.route("/hop1", redirect_to("/hop2"));
    world.route("/hop2", redirect_to(c.location));
    EXPECT_EQ(run("/hop1", sha256_hex(body)), c.message);
    EXPECT_EQ(world.hits("/setup.exe"), 0) << c.location;
    expect_no_partial();
  }
}

TEST_F(Download, CancelThroughTheCallback) {
  const std::string body = installer_bytes(4 * MIN_SIZE);
  world.route("/setup.exe", serve_body(body, true, 5));
  int calls = 0;
  // Throwing from the progress callback is how a caller cancels. The exception must leave
  // download() with its own text, not wrapped in another message.
  const Progress cancel_second = [&calls](long long, long long) {
    if (++calls == 2) throw std::runtime_error("사용자 취소");
  };
  try {
    download(world.origin + "/setup.exe", dest, cancel_second, sha256_hex(body));
    ADD_FAILURE() << "the download went on";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "사용자 취소");
  }
  // The callback is not called again after it has thrown.
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(fs::exists(dest));
  expect_no_partial();
}

TEST_F(Download, DeadlineIsTestedBeforeEachChunk) {
  const std::string body = installer_bytes(MIN_SIZE);
  world.route("/setup.exe", serve_body(body));
  Calls calls;
  // The deadline is a point in wall-clock time, not a duration. One second ago has already passed,
  // so not even the first chunk is reported.
  EXPECT_EQ(run("/setup.exe", sha256_hex(body), &calls, wall_now() - 1), "내려받기가 너무 오래 걸려 중단했습니다.");
  EXPECT_TRUE(calls.seen.empty());
  // A slow server passes the deadline half way.
  world.route("/slow.exe", serve_body(body, false, 100));
  // calls is still empty here, so the entries tested below come from this run: some chunks arrived
  // before the deadline, but not the whole body.
  EXPECT_EQ(run("/slow.exe", sha256_hex(body), &calls, wall_now() + 0.5), "내려받기가 너무 오래 걸려 중단했습니다.");
  EXPECT_FALSE(calls.seen.empty());
  EXPECT_LT(calls.seen.back().first, static_cast<long long>(MIN_SIZE));
  expect_no_partial();
}

}  // namespace
}  // namespace dabori::test
