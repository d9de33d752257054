// The decision, the attempt record and the update log.
#include <chrono>
#include <regex>
#include <thread>

#include "update_world.h"

namespace dabori::test {
namespace {

const Versions& V = versions();

constexpr double HOUR = 3600;
// A fixed clock that the tests pass in, so hours of cool-down need no waiting. Being a whole
// number, it gives exact sums in the record, such as T0 + 6 * HOUR = 1700021600.
constexpr double T0 = 1.7e9;
// Only its form matters here, 64 hex digits: no test in this file downloads a body to compare with
// it.
const std::string HASH(64, 'a');

// Supplies a server reply that nothing blocks and the marker file of an installed program, so a
// case can change one thing and read off which reason comes back.
class Decision : public UpdateTest {
 protected:
  // A reply that passes every server test for target.
  Json reply(const std::string& target = V.next) const {
    return {{"update_available", true}, {"latest_version", target},
            {"download", world.origin + "/dl/setup.exe"}, {"sha256", HASH}};
  }
  // Local test 5 looks beside the running program; this test program's folder is
  // the build tree's own, so the file is made once and stays.
  static void installed_here() {
    const fs::path marker = app_dir() / "unins000.exe";
    if (!fs::exists(marker)) write_file_whole(marker, "stand-in");
  }
};

TEST_F(Decision, LogLinesHaveLocalTimeTwoBlanksAndCrLf) {
  log("첫 줄");
  log("둘째 줄");
  // regex_match has to cover the whole log, so a stray byte before, between or after the two lines
  // fails the test as well.
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  첫 줄\r\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  둘째 줄\r\n)");
  EXPECT_TRUE(std::regex_match(log_text(), line)) << log_text();
}

TEST_F(Decision, RecordBytesAndUnreadableRecords) {
  save_state(Json{{"target", V.next}, {"tries", 1}, {"ts", 1700000000.25}, {"seen", "새 버전"}, {"dead", true}});
  // Compared byte for byte: members keep the order they were given in, a blank follows each colon
  // and comma, and Korean text stays unescaped.
  EXPECT_EQ(record_bytes(), R"({"target": ")" + V.next + R"(", "tries": 1, "ts": 1700000000.25, "seen": "새 버전", "dead": true})");
  // Damaged text and valid JSON that is not an object both read as an empty record, and so does a
  // missing file further down.
  for (const std::string bytes : {"", "not json", "[1, 2]", "\"text\"", "{\"target\": "}) {
    write_record(bytes);
    EXPECT_EQ(load_state(), Json::object()) << bytes;
  }
  fs::remove(STATE_PATH());
  EXPECT_EQ(load_state(), Json::object());
}

// Follows one record through a failing update: first try, cool-down, second try, giving up, a
// single notice, then a newer target. Each step works on the record the steps before it left, so
// their order matters.
TEST_F(Decision, RecordAcrossStarts) {
  installed_here();
  // First attempt.
  ASSERT_EQ(server_block_reason(reply(), T0), std::nullopt);
  note_attempt(V.next, T0);
  // A time in whole seconds is still written as a real number, with its ".0".
  EXPECT_EQ(record_bytes(), R"({"target": ")" + V.next + R"(", "tries": 1, "ts": 1700000000.0})");
  EXPECT_EQ(log_messages().back(), "설치 시도 target=" + V.next + " tries=1");
  // A start five hours later is in the cool-down, six hours later tries again.
  EXPECT_EQ(server_block_reason(reply(), T0 + 5 * HOUR), "직전 시도 후 쿨다운 중");
  // The limit itself is already allowed: exactly six hours after ts the cool-down is over, with no
  // extra second needed.
  EXPECT_EQ(server_block_reason(reply(), T0 + 6 * HOUR), std::nullopt);
  note_attempt(V.next, T0 + 6 * HOUR);
  EXPECT_EQ(load_state()["tries"], 2);
  // The next start gives up on the target, logs it and produces the notice once.
  EXPECT_EQ(server_block_reason(reply(), T0 + 20 * HOUR), "같은 버전 2회 실패 — 자동 해제");
  EXPECT_EQ(log_messages().back(), "자동 해제 — target=" + V.next + " 를 2회 시도했으나 버전이 안 올라감");
  // Asking for the reason wrote this record: two tries without success add dead and notify, while
  // ts stays at the second attempt, 1700000000 + 6 * 3600.
  EXPECT_EQ(record_bytes(), R"({"target": ")" + V.next + R"(", "tries": 2, "ts": 1700021600.0, "dead": true, "notify": true})");
  // With dead set, the same target gets the settled answer instead of the one for giving up.
  EXPECT_EQ(server_block_reason(reply(), T0 + 21 * HOUR), "이 버전은 이미 실패로 확정됨(수동 설치 필요)");
  const auto notice = pending_notice(reply());
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, "새 버전 v" + V.next + " 을(를) 두 번 받지 못해 자동 설치를 껐습니다.\n직접 받아 설치해 주세요.\n\n받는 곳: " +
                         world.origin + "/dl/setup.exe");
  EXPECT_EQ(pending_notice(reply()), std::nullopt);
  // Later starts stop at local test 6, for this target and every newer one.
  EXPECT_EQ(local_block_reason(true), "이 버전은 이미 실패로 확정됨(수동 설치 필요)");
  // A new target starts a fresh count and keeps "seen".
  note_attempt(V.next_major, T0 + 30 * HOUR);
  // The new target drops dead and notify and counts from 1 again, while "seen" still names the
  // version whose notice was fetched above. The time is 1700000000 + 30 * 3600.
  EXPECT_EQ(record_bytes(), R"({"target": ")" + V.next_major + R"(", "tries": 1, "seen": ")" + V.next + R"(", "ts": 1700108000.0})");
}

// The record lies ten hours ahead of the clock, as after a clock was set back. The wait still
// counts from ts, so the next try is blocked at T0 + 15 hours and allowed at 10 + 6 = 16.
TEST_F(Decision, FutureTimeStampKeepsTheCoolDown) {
  save_state(Json{{"target", V.next}, {"tries", 1}, {"ts", T0 + 10 * HOUR}});
  EXPECT_EQ(server_block_reason(reply(), T0), "직전 시도 후 쿨다운 중");
  EXPECT_EQ(server_block_reason(reply(), T0 + 15 * HOUR), "직전 시도 후 쿨다운 중");
  EXPECT_EQ(server_block_reason(reply(), T0 + 16 * HOUR), std::nullopt);
}

// One second after an attempt the same target would be in its cool-down; a record about another
// version does not hold this one back.
TEST_F(Decision, RecordForAnotherTargetDoesNotBlock) {
  save_state(Json{{"target", V.later_patch}, {"tries", 1}, {"ts", T0}});
  EXPECT_EQ(server_block_reason(reply(), T0 + 1), std::nullopt);
}

// Text that does not parse reads as an empty record, but a member of the wrong type is not
// smoothed over: the JSON library's exception leaves both functions.
TEST_F(Decision, WrongTypedRecordFails) {
  save_state(Json{{"target", V.next}, {"tries", "many"}});
  EXPECT_THROW(server_block_reason(reply(), T0), nlohmann::json::exception);
  EXPECT_THROW(note_attempt(V.next, T0), nlohmann::json::exception);
}

// A record is cleared once the running version has reached or passed its target, even when it was
// marked dead. One with a newer target, or with no target at all, stays byte for byte as it was.
TEST_F(Decision, SuccessIsRecognisedFromTheRunningVersion) {
  struct Case {
    std::string record;
    bool cleared;
  };
  for (const Case& c : std::vector<Case>{{R"({"target": ")" + V.running + R"(", "tries": 1})", true},
                                         {R"({"target": ")" + V.older + R"(", "tries": 2, "dead": true})", true},
                                         {R"({"target": ")" + V.same_minor + R"(", "tries": 1})", true},
                                         {R"({"target": ")" + V.next_patch + R"(", "tries": 1})", false},
                                         {R"({"seen": ")" + V.much_older + R"("})", false},
                                         {R"({})", false}}) {
    write_record(c.record);
    // The log is removed before each case so that the comparison below sees this case's line
    // alone. fs::remove does not throw when there is no file.
    fs::remove(UPDATE_LOG());
    EXPECT_EQ(clear_state_if_done(), c.cleared) << c.record;
    EXPECT_EQ(record_exists(), !c.cleared) << c.record;
    if (c.cleared) {
      const std::string target = Json::parse(c.record)["target"];
      EXPECT_EQ(log_messages(), std::vector<std::string>{"설치 성공 확인 — 현재 v" + V.running + " (대상 " + target + "), 기록 삭제"});
    } else {
      EXPECT_EQ(record_bytes(), c.record);
    }
  }
}

// Sets up several blocks at once and lifts them from the first test to the last. Each reason
// appears while the later blocks are still in place, which is what proves the order.
TEST_F(Decision, LocalTestsInOrder) {
  installed_here();
  EXPECT_EQ(local_block_reason(true), std::nullopt);
  // Only the exact value "1" switches the self-update off.
  for (const char* value : {"true", "yes", "0", "1 ", " 1", ""}) {
    // Lives for one pass of the loop and then restores the variable, so no value reaches the next
    // pass.
    const ScopedEnv set(AUTOUPDATE_ENV, value);
    EXPECT_EQ(local_block_reason(true), std::nullopt) << '"' << value << '"';
  }
  UPDATE_SITE.installed = false;
  save_config(world.home.folders, Json{{"auto_update", false}});
  save_state(Json{{"target", "1.0"}, {"dead", true}});
  {
    // The inner braces end this variable's life, so the next check gets past the environment test
    // and meets the one after it.
    const ScopedEnv off(AUTOUPDATE_ENV, "1");
    EXPECT_EQ(local_block_reason(false), "환경변수 DABORI_NO_AUTOUPDATE=1 로 꺼짐");
  }
  EXPECT_EQ(local_block_reason(false), "개발 실행(EXE 가 아님)");
  UPDATE_SITE.installed = true;
  EXPECT_EQ(local_block_reason(false), "설정에서 꺼짐(config.json auto_update=false)");
  save_config(world.home.folders, Json{{"auto_update", true}});
  EXPECT_EQ(local_block_reason(false), "다른 다보리가 실행 중이거나 확인 불가");
  // nullopt, no answer about another running instance, blocks just as false does; the next line
  // shows that true passes.
  EXPECT_EQ(local_block_reason(std::nullopt), "다른 다보리가 실행 중이거나 확인 불가");
  EXPECT_EQ(local_block_reason(true), "이 버전은 이미 실패로 확정됨(수동 설치 필요)");
}

// Patches the passing reply one case at a time and expects the first reason that applies, or none
// at all.
TEST_F(Decision, ServerTestsInOrder) {
  struct Case {
    Json patch;  // members replaced in the passing reply; null removes one
    std::optional<std::string> reason;
  };
  const std::string h = world.origin;
  // A missing update_available, 0, "" and [] all count as no. auto_update_allowed blocks only as a
  // real false, since 0 passes, and it is tested before the version, as the row with both members
  // wrong shows. Host names must match whole: an added prefix or suffix is refused. update_sha256
  // stands in for an empty sha256, but not for a malformed one such as "short".
  const std::vector<Case> cases = {
      {{{"update_available", nullptr}}, "서버가 업데이트 대상이 아니라고 답함"},
      {{{"update_available", 0}}, "서버가 업데이트 대상이 아니라고 답함"},
      {{{"update_available", ""}}, "서버가 업데이트 대상이 아니라고 답함"},
      {{{"update_available", Json::array()}}, "서버가 업데이트 대상이 아니라고 답함"},
      {{{"auto_update_allowed", false}, {"latest_version", ""}}, "이번 회차는 수동 설치 대상 — 서버 지정"},
      {{{"auto_update_allowed", true}}, std::nullopt},
      {{{"auto_update_allowed", 0}}, std::nullopt},
      {{{"latest_version", "  "}}, "서버가 대상 버전을 안 줌"},
      {{{"latest_version", V.running}}, "이미 v" + V.running + " (대상 " + V.running + ") — 다운그레이드 금지"},
      {{{"latest_version", "v" + V.next}}, "이미 v" + V.running + " (대상 v" + V.next + ") — 다운그레이드 금지"},
      {{{"latest_version", " " + V.next_patch + " "}}, std::nullopt},
      {{{"download", " "}}, "다운로드 주소 없음"},
      {{{"download", "https://[127.0.0.1/x"}}, "다운로드 주소를 해석할 수 없음"},
      {{{"download", "http://127.0.0.1/setup.exe"}}, "다운로드 주소가 https 가 아님(http)"},
      {{{"download", "127.0.0.1/setup.exe"}}, "다운로드 주소가 https 가 아님(?)"},
      {{{"download", "HTTPS://127.0.0.1/setup.exe"}}, std::nullopt},
      {{{"download", "https://user:pw@127.0.0.1:9/setup.exe"}}, std::nullopt},
      {{{"download", "https://127.0.0.1.evil.example/setup.exe"}}, "허용되지 않은 다운로드 호스트(127.0.0.1.evil.example)"},
      {{{"download", "https://x127.0.0.1/setup.exe"}}, "허용되지 않은 다운로드 호스트(x127.0.0.1)"},
      {{{"download", "https://LOCALHOST/setup.exe"}}, "허용되지 않은 다운로드 호스트(localhost)"},
      {{{"download", "https:///setup.exe"}}, "허용되지 않은 다운로드 호스트(?)"},
      {{{"sha256", std::string(63, 'a')}}, "무결성 해시가 없거나 형식이 틀림 — 자동 실행 불가"},
      {{{"sha256", std::string(63, 'a') + "g"}}, "무결성 해시가 없거나 형식이 틀림 — 자동 실행 불가"},
      {{{"sha256", " " + std::string(64, 'A') + " "}}, std::nullopt},
      {{{"sha256", nullptr}}, "무결성 해시가 없거나 형식이 틀림 — 자동 실행 불가"},
      {{{"sha256", ""}, {"update_sha256", std::string(64, 'b')}}, std::nullopt},
      {{{"sha256", "short"}, {"update_sha256", std::string(64, 'b')}}, "무결성 해시가 없거나 형식이 틀림 — 자동 실행 불가"},
  };
  for (const Case& c : cases) {
    Json info = reply();
    for (const auto& [key, value] : c.patch.items()) {
      if (value.is_null()) {
        info.erase(key);
      } else {
        info[key] = value;
      }
    }
    EXPECT_EQ(server_block_reason(info, T0), c.reason) << info.dump();
  }
  // A null value, which is not even an object, gets the same answer as a reply without
  // update_available and does not throw.
  EXPECT_EQ(server_block_reason(Json(), T0), "서버가 업데이트 대상이 아니라고 답함");
}

// Blanks are trimmed and letters lowered. sha256 wins when both members are filled, update_sha256
// serves when it is empty, and with neither the result is empty text.
TEST_F(Decision, ExpectedHash) {
  EXPECT_EQ(sha_of(Json{{"sha256", " ABC "}, {"update_sha256", "def"}}), "abc");
  EXPECT_EQ(sha_of(Json{{"sha256", ""}, {"update_sha256", " DEF "}}), "def");
  EXPECT_EQ(sha_of(Json::object()), "");
}

// With auto_update_allowed false the reply leads to a notice about installing by hand. The
// announced version is kept in "seen", which silences the same target on the next call and lets a
// newer one through.
TEST_F(Decision, ManualNoticeOncePerTarget) {
  Json manual = {{"update_available", true}, {"auto_update_allowed", false}, {"latest_version", " " + V.next + " "},
                 {"notice", "  바뀐 점: 더 빨라졌습니다.  "}};
  const auto first = pending_notice(manual);
  ASSERT_TRUE(first);
  // The reply has no download member, so the notice names a default path on the update site. The
  // server's own notice text follows, trimmed.
  EXPECT_EQ(*first, "새 버전 v" + V.next + " 이(가) 나왔습니다.\n자동 설치가 꺼져 있어 직접 받으셔야 합니다.\n\n받는 곳: " + world.origin +
                        "/dl/dabori_setup.exe\n\n바뀐 점: 더 빨라졌습니다.");
  EXPECT_EQ(record_bytes(), R"({"seen": ")" + V.next + R"("})");
  EXPECT_EQ(pending_notice(manual), std::nullopt);
  manual["latest_version"] = V.after_next;
  manual["download"] = " https://127.0.0.1/x.exe ";
  manual.erase("notice");
  // Now the reply brings an address, which replaces the default, and without a notice member the
  // text ends right after it.
  EXPECT_EQ(pending_notice(manual),
            "새 버전 v" + V.after_next + " 이(가) 나왔습니다.\n자동 설치가 꺼져 있어 직접 받으셔야 합니다.\n\n받는 곳: https://127.0.0.1/x.exe");
  // Never for the running version or an older one, and not for a release the server allows.
  for (const std::string& target : {V.running, V.older, std::string()}) {
    manual["latest_version"] = target;
    EXPECT_EQ(pending_notice(manual), std::nullopt) << target;
  }
  EXPECT_EQ(pending_notice(reply(V.next_major)), std::nullopt);
  // The targets turned down above left "seen" alone: it still names the last version announced.
  EXPECT_EQ(load_state()["seen"], V.after_next);
}

TEST_F(Decision, CheckAsksWithVersionAndHeaders) {
  world.route("/check", serve_json(R"({"update_available": true, "latest_version": ")" + V.next + R"(", "extra": [1]})"));
  const Json info = check();
  EXPECT_EQ(info["latest_version"], V.next);
  const httplib::Request request = world.last_request("/check");
  EXPECT_EQ(request.get_param_value("v"), V.running);
  EXPECT_EQ(request.get_header_value("User-Agent"), APP_UA);
  EXPECT_EQ(request.get_header_value("Accept"), "application/json");
  // A query that succeeds writes nothing to the log.
  EXPECT_FALSE(fs::exists(UPDATE_LOG()));
}

// Whatever goes wrong, the caller gets an empty object and no exception. JSON that parses but is
// no object is dropped without a log line; broken text, an oversized body, an HTTP error and a
// redirect to a 404 are each logged.
TEST_F(Decision, CheckFailuresGiveAnEmptyReply) {
  struct Case {
    Handler handler;
    bool logged;
  };
  const std::string big = R"({"pad": ")" + std::string(70000, 'x') + R"("})";
  // The text around the padding takes 9 + 2 = 11 bytes, so this body has exactly 65536, a size
  // that must still be accepted. The one above has 70011 and is refused.
  const std::string fits = R"({"pad": ")" + std::string(65536 - 11, 'x') + R"("})";
  ASSERT_EQ(fits.size(), 65536u);
  for (const Case& c : std::vector<Case>{{serve_json("[1, 2]"), false},
                                         {serve_json("\"text\""), false},
                                         {serve_json("{broken"), true},
                                         {serve_json(big), true},
                                         {serve_json(R"({"a": 1})", 500), true},
                                         {redirect_to("/moved"), true}}) {
    fs::remove(UPDATE_LOG());
    world.route("/check", c.handler);
    world.route("/moved", serve_json("nope", 404));
    EXPECT_EQ(check(), Json::object());
    const std::vector<std::string> lines = fs::exists(UPDATE_LOG()) ? log_messages() : std::vector<std::string>{};
    // An ASSERT, because reading lines[0] below needs the line to exist.
    ASSERT_EQ(lines.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_TRUE(lines[0].starts_with("서버 질의 실패: ")) << lines[0];
    }
  }
  world.route("/check", serve_json(fits));
  EXPECT_EQ(check()["pad"].get<std::string>().size(), 65536u - 11);
}

// A relative redirect is followed. Another host name or plain http is refused even with the same
// port, and zero hits on /moved show that the answer was not fetched from there.
TEST_F(Decision, CheckRedirectsStayOnTheUpdateHost) {
  const std::string answer = R"({"update_available": true})";
  world.route("/moved", serve_json(answer));
  world.route("/check", redirect_to("/moved"));
  EXPECT_EQ(check()["update_available"], true);
  const std::string port = std::to_string(world.port);
  for (const std::string& location : {"https://localhost:" + port + "/moved", "http://127.0.0.1:" + port + "/moved"}) {
    SCOPED_TRACE(location);
    // The redirect followed above has already hit /moved, so the count has to start again before 0
    // can be expected.
    world.reset();
    world.route("/moved", serve_json(answer));
    world.route("/check", redirect_to(location));
    EXPECT_EQ(check(), Json::object());
    EXPECT_EQ(world.hits("/moved"), 0);
  }
}

// The handler answers after 2.5 seconds, later than check(1) is willing to wait.
TEST_F(Decision, CheckGivesUpAfterItsTimeOut) {
  world.route("/check", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    response.set_content(R"({"update_available": true})", "application/json");
  });
  // The reply would be an object: an empty one means the check gave up waiting.
  EXPECT_EQ(check(1), Json::object());
  const std::vector<std::string> lines = log_messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("서버 질의 실패: ")) << lines[0];
}

// Covers an empty host and a port that refuses connections. Each failed query logs one line, hence
// two in the end.
TEST_F(Decision, CheckWithoutServer) {
  UPDATE_SITE.host = "";
  EXPECT_EQ(check(), Json::object());
  UPDATE_SITE.host = "127.0.0.1";
  UPDATE_SITE.port = 1;  // nothing listens there
  EXPECT_EQ(check(), Json::object());
  const std::vector<std::string> lines = log_messages();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("서버 질의 실패: ")) << line;
}

}  // namespace
}  // namespace dabori::test
