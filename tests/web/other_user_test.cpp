// Another user of the same machine reaches the loopback server too; only the program's own
// user may use it. The other user is a client run under another uid.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/desktop/browser_desktop.h"
#include "app/web/app_state.h"
#include "app/web/web.h"
#include "web/web_support.h"

namespace dabori {
namespace {

using test::HeadlessProgram;
using test::HttpReply;
using test::TempHome;

const std::string OTHER_USER = "이 프로그램을 실행한 사용자만 쓸 수 있습니다.";
constexpr const char* NOBODY = "65534";

// Sends the request and prints what comes back; "leave" closes at once instead.
constexpr const char* CLIENT = R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(bytes.fromhex(sys.argv[2]))
if sys.argv[3] == "leave":
    sys.exit(0)
while True:
    piece = s.recv(65536)
    if not piece:
        break
    sys.stdout.buffer.write(piece)
)";

std::string hex(const std::string& bytes) {
  std::string text;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    text += two;
  }
  return text;
}

// The request as a client of the uid `nobody` sends it.
HttpReply as_other_user(int port, const std::string& request, const char* mode = "read") {
  Child client({"setpriv", std::string("--reuid=") + NOBODY, std::string("--regid=") + NOBODY, "--clear-groups",
                "/usr/bin/python3", "-c", CLIENT, std::to_string(port), hex(request), mode},
               process_env(), Streams::separate);
  std::string raw;
  char buf[65536];
  for (std::size_t n; (n = client.read_out(buf, sizeof buf)) > 0;) raw.append(buf, n);
  EXPECT_EQ(client.wait(), 0);
  return test::parse_reply(raw);
}

std::string get(int port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

std::string post(int port, const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class OtherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running a client under another uid needs root";
  }
};

TEST_F(OtherUser, IsRefusedOnEveryEndpointAndChangesNothing) {
  TempHome home;
  HeadlessProgram program(home);
  const int port = program.port;
  const std::string planted = to_utf8(home.root / "planted");
  const std::string evil = Json{{"outdir", planted}, {"urls", {"https://v.test/a"}}, {"path", planted}}.dump();

  // The route table itself, so that no endpoint is left out.
  BrowserDesktop desktop({}, home.folders);
  AppState state(home.folders);
  const Routes routes = make_routes(state, desktop);
  std::vector<std::string> requests = {get(port, "/"), get(port, "/index.html"), get(port, "/api/none"),
                                       "BREW / HTTP/1.1\r\n\r\n"};
  for (const auto& [path, endpoint] : routes.get) requests.push_back(get(port, path));
  for (const auto& [path, endpoint] : routes.post) requests.push_back(post(port, path, evil));
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, request.find('\r')));
    const HttpReply reply = as_other_user(port, request);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"error", OTHER_USER}})) << reply.body.substr(0, 200);
  }
  // A client that sends and leaves at once leaves a socket the kernel lists as root's.
  as_other_user(port, post(port, "/api/config", evil), "leave");
  as_other_user(port, post(port, "/api/download", evil), "leave");

  // The owner's own client is served, and sees that nothing changed.
  const HttpReply config = test::exchange(port, get(port, "/api/config"));
  ASSERT_EQ(config.status, 200);
  EXPECT_NE(config.json()["config"]["outdir"], planted);
  const HttpReply jobs = test::exchange(port, get(port, "/api/jobs"));
  ASSERT_EQ(jobs.status, 200);
  EXPECT_EQ(jobs.json()["jobs"], Json::array());
  std::error_code ec;
  EXPECT_FALSE(fs::exists(planted, ec));
  test::expect_clean_stop(program);
}

}  // namespace
}  // namespace dabori
