// What an endpoint throws reaches the client as the envelope, with one status per kind of
// failure whichever method reached it.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "app/web/web.h"
#include "base/failure.h"
#include "web/web_support.h"

namespace dabori {
namespace {

using test::TempHome;

// Serves a table of throwing handlers and checks how each exception turns into a status and a JSON
// error. failing_routes() registers every table entry under GET and POST, and the test then
// requests each path both ways and compares the answers. The handlers keep references into the
// table, so it has to outlive the server; at namespace scope it does.
struct Case {
  const char* path;
  std::function<void()> fail;
  int status;
  // Empty when the message comes from the JSON library; the test then checks just the prefix put
  // before it.
  std::string error;
};

// A Failure made without a kind is expected to give 500, like the exceptions of other types. For
// those, a prefix comes before the exception's own text: out_of_range("7") becomes "범위 오류: 7". The
// last entry throws because the number 1 is read as a string.
const Case CASES[] = {
    {"/api/refused", [] { throw Failure("그 값은 쓸 수 없습니다.", Failure::Kind::bad_request); }, 400,
     "그 값은 쓸 수 없습니다."},
    {"/api/forbidden", [] { throw Failure("허용하지 않는 요청입니다.", Failure::Kind::forbidden); }, 403,
     "허용하지 않는 요청입니다."},
    {"/api/missing", [] { throw Failure("그 항목을 찾을 수 없습니다.", Failure::Kind::not_found); }, 404,
     "그 항목을 찾을 수 없습니다."},
    {"/api/declined", [] { throw Failure("복사할 자막 글이 없습니다.", Failure::Kind::declined); }, 200,
     "복사할 자막 글이 없습니다."},
    {"/api/failed", [] { throw Failure("설정을 저장하지 못했습니다."); }, 500, "설정을 저장하지 못했습니다."},
    {"/api/fault", [] { throw std::out_of_range("7"); }, 500, "범위 오류: 7"},
    {"/api/library", [] { (void)Json(1).get<std::string>(); }, 500, ""},
};

// Each case's failure behind the same path for GET and POST.
Routes failing_routes() {
  Routes routes;
  for (const Case& c : CASES) {
    // The captured reference names the element of CASES itself, not the loop variable, so it stays
    // valid after this function returns.
    routes.get[c.path] = [&c](const Query&) -> Reply {
      c.fail();
      return Reply{200, Json()};
    };
    routes.post[c.path] = [&c](const Json&) -> Reply {
      c.fail();
      return Reply{200, Json()};
    };
  }
  return routes;
}

int random_port() {
  std::mt19937 random(std::random_device{}());
  return std::uniform_int_distribution<int>(30000, 40000)(random);
}

TEST(FailureReply, OneStatusPerFailureWhateverTheMethod) {
  TempHome home;
  // The server lives to the end of the process, as in the program.
  static const auto* served = new Served(serve(failing_routes(), home.folders, "127.0.0.1", random_port()));
  const int port = served->server->port();
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.path);
    const auto got = test::exchange(port, std::string("GET ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto posted = test::exchange(port, std::string("POST ") + c.path +
                                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                                 "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(posted.status, c.status);
    // Compares the whole body, so the two methods may not differ even in a field the later checks
    // do not name.
    EXPECT_EQ(posted.json(), got.json());
    EXPECT_EQ(got.json()["ok"], false) << got.body;
    if (!c.error.empty()) EXPECT_EQ(got.json()["error"], c.error);
    else EXPECT_TRUE(got.json()["error"].get<std::string>().starts_with("형식 오류: ")) << got.body;
  }
}

}  // namespace
}  // namespace dabori
