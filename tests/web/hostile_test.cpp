// Request heads an attacker on this machine, or a page of another site, would send.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/web/listener.h"
#include "app/web/web.h"
#include "web/web_support.h"

namespace dabori {
namespace {

using test::Connection;
using test::exchange;
using test::HeadlessProgram;
using test::HttpReply;
using test::TempHome;

// Sends hand-written request bytes over raw connections and checks the status and JSON error that
// come back. The tests of the Hostile fixture share one headless program and so one port, while
// the flood test starts a program of its own for each descriptor limit. Some tests leave requests
// unfinished on purpose and read the answers later, so they take real seconds to run. These
// strings are the exact texts that expect_envelope() compares, so they must change together with
// the program's messages.
const std::string LOCAL_ONLY = "로컬 접속만 허용합니다.";
const std::string HEAD_TOO_LARGE = "요청 머리글이 너무 큽니다.";
const std::string TOO_SLOW = "요청이 제시간에 다 도착하지 않았습니다.";
const std::string TOO_BUSY = "요청이 너무 많아 지금은 처리할 수 없습니다. 잠시 후 다시 시도해 주세요.";

// Compares the whole object, so an additional key in the answer fails too. The failure message
// shows at most 200 bytes of the body.
void expect_envelope(const HttpReply& reply, int status, const std::string& error) {
  EXPECT_EQ(reply.status, status);
  EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"error", error}})) << reply.body.substr(0, 200);
}

// The size of a line includes its name and line end. For 80 lines of 820, the first ten take 831
// bytes and the other seventy 832, 66,550 in all: above 64 KiB (65,536) while the number of lines
// stays under the limit.
std::string header_lines(int count, std::size_t value_size) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "X-Pad-" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
  return lines;
}

class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempHome;
    program_ = new HeadlessProgram(*home_);
  }
  // The program is stopped and deleted before the home it was started with.
  static void TearDownTestSuite() {
    test::expect_clean_stop(*program_);
    delete program_;
    delete home_;
  }
  static int port() { return program_->port; }
  // Ends with its own line break, so callers append the next header or the closing blank line
  // directly.
  static std::string host_line() { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }

  static TempHome* home_;
  static HeadlessProgram* program_;
};

TempHome* Hostile::home_ = nullptr;
HeadlessProgram* Hostile::program_ = nullptr;

// The Host line counts as well: 99 more lines make 100, which is accepted, and 100 more make 101,
// which is refused. The last two cases never finish their head, so the refusal has to come while
// it is still arriving.
TEST_F(Hostile, HeadsBeyondTheLimitsAreRefusedWhole) {
  const std::string h = host_line();
  const struct {
    const char* name;
    std::string request;
    int status;  // 200: answered as usual
  } cases[] = {
      {"99 more header lines", "GET / HTTP/1.1\r\n" + h + header_lines(99, 10) + "\r\n", 200},
      {"100 more header lines", "GET / HTTP/1.1\r\n" + h + header_lines(100, 10) + "\r\n", 431},
      {"100,000 header lines", "GET / HTTP/1.1\r\n" + h + header_lines(100000, 10) + "\r\n", 431},
      {"64 KiB in 80 lines", "GET / HTTP/1.1\r\n" + h + header_lines(80, 820) + "\r\n", 431},
      {"one endless line", "GET / HTTP/1.1\r\n" + h + "X-Pad: " + std::string(200000, 'v'), 431},
      {"an endless request line", "GET /" + std::string(200000, 'a'), 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = exchange(port(), c.request);
    if (c.status == 200) EXPECT_EQ(reply.status, 200);
    else expect_envelope(reply, c.status, HEAD_TOO_LARGE);
  }
}

// Percent escapes must stay as they are in header values. Decoded, %6cocalhost would read
// localhost, application%2Fjson would pass as the JSON media type, and a length of 1%30 would be
// 10, eight bytes more than the two sent.
TEST_F(Hostile, ChecksReadTheHeaderBytesAsSent) {
  const std::string p = std::to_string(port());
  // Closes the head and carries the body, so it has to come last in a request.
  const std::string json = "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  const struct {
    const char* name;
    std::string request;
    int status;
    std::string error;
  } cases[] = {
      {"an escaped colon in Host", "GET / HTTP/1.1\r\nHost: 127.0.0.1%3a.evil.test\r\n\r\n", 403, LOCAL_ONLY},
      {"an escaped NUL in Host", "GET / HTTP/1.1\r\nHost: 127.0.0.1%00.evil.test\r\n\r\n", 403, LOCAL_ONLY},
      {"an escaped Host name", "GET / HTTP/1.1\r\nHost: %6cocalhost\r\n\r\n", 403, LOCAL_ONLY},
      {"two Host headers", "GET / HTTP/1.1\r\n" + host_line() + "Host: evil.test\r\n\r\n", 403, LOCAL_ONLY},
      {"an escaped Origin", "POST /api/clear HTTP/1.1\r\n" + host_line() + "Origin: http://127.0.0.1%3a" + p +
                                "\r\n" + json, 403, LOCAL_ONLY},
      {"an escaped media type", "POST /api/clear HTTP/1.1\r\n" + host_line() +
                                    "Content-Type: application%2Fjson\r\nContent-Length: 2\r\n\r\n{}", 400,
       "bad content-type"},
      {"an escaped length", "POST /api/none HTTP/1.1\r\n" + host_line() +
                                "Content-Type: application/json\r\nContent-Length: 1%30\r\n\r\n{}", 404, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_envelope(exchange(port(), c.request), c.status, c.error);
  }
}

// /api/nothing answers 403 and not 404, so the site check comes before the path is looked up. A
// request without the header is let through, since programs other than browsers do not send it.
TEST_F(Hostile, OtherSitesCannotReachTheApiThroughTheBrowser) {
  const struct {
    const char* target;
    const char* site;  // Sec-Fetch-Site; nullptr: none sent, as by a program
    bool allowed;
  } cases[] = {
      {"/api/jobs", nullptr, true},
      {"/api/jobs", "same-origin", true},
      {"/api/jobs", "none", true},
      {"/api/jobs", "cross-site", false},
      {"/api/jobs", "same-site", false},
      {"/api/check-update", "cross-site", false},
      {"/api/nothing", "cross-site", false},
      {"/", "cross-site", true},  // the page itself, opened from a link
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + (c.site ? c.site : "(none)"));
    const std::string site = c.site ? std::string("Sec-Fetch-Site: ") + c.site + "\r\n" : "";
    const HttpReply reply = exchange(port(), std::string("GET ") + c.target + " HTTP/1.1\r\n" + host_line() + site + "\r\n");
    if (c.allowed) EXPECT_EQ(reply.status, 200);
    else expect_envelope(reply, 403, LOCAL_ONLY);
  }
  const HttpReply posted = exchange(port(), "POST /api/clear HTTP/1.1\r\n" + host_line() +
                                                "Sec-Fetch-Site: cross-site\r\nContent-Type: application/json\r\n"
                                                "Content-Length: 2\r\n\r\n{}");
  expect_envelope(posted, 403, LOCAL_ONLY);
}

// The deadline covers the request as a whole. If each line restarted it, the trickling connection
// would not be answered with 408.
TEST_F(Hostile, ASlowRequestGetsOneDeadlineForHeadAndBody) {
  const struct {
    const char* name;
    std::string sent;  // and then nothing more
  } cases[] = {
      {"a head without its end", "GET / HTTP/1.1\r\n" + host_line() + "X-Slow: 1\r\n"},
      {"a body shorter than announced", "POST /api/clear HTTP/1.1\r\n" + host_line() +
                                            "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n{}"},
  };
  // All are opened and sent before the first answer is read, so their waits overlap instead of
  // adding up.
  std::vector<std::unique_ptr<Connection>> slow;
  for (const auto& c : cases) {
    slow.push_back(std::make_unique<Connection>(port()));
    slow.back()->send(c.sent);
  }
  // A line now and then does not keep a connection open past the deadline.
  Connection trickle(port());
  trickle.send("GET / HTTP/1.1\r\n");
  // Four lines three seconds apart: the two silent connections have also been waiting for about 12
  // seconds when their answers are read.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    trickle.send("X-Line-" + std::to_string(i) + ": 1\r\n");
  }
  for (std::size_t i = 0; i < slow.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const HttpReply reply = slow[i]->read_reply(30);
    expect_envelope(reply, 408, TOO_SLOW);
    EXPECT_TRUE(reply.closed);
  }
  const HttpReply trickled = trickle.read_reply(30);
  expect_envelope(trickled, 408, TOO_SLOW);
}

TEST_F(Hostile, BodiesStillArrivingHoldNoMoreThanTheirShare) {
  // One byte under the limit for a single body, which also leaves a remainder in the share. If the
  // share were four times MAX_BODY, four of these bodies would leave 4 bytes, enough for the
  // 2-byte body sent below.
  const std::size_t body = MAX_BODY - 1;
  // Rounded down: the number of announced bodies that fit the share together. Each connection
  // sends a single byte of its body, so the share is charged by the announced length and not by
  // what has arrived.
  const std::size_t fit = MAX_HELD_BODIES / body;
  const std::size_t beyond = 8;
  const std::string head = "POST /api/clear HTTP/1.1\r\n" + host_line() +
                           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
  std::vector<std::unique_ptr<Connection>> unfinished;
  for (std::size_t i = 0; i < fit + beyond; ++i) {
    unfinished.push_back(std::make_unique<Connection>(port()));
    unfinished.back()->send(head + "{");
  }
  // What is left of the share still takes a small body.
  const HttpReply small = exchange(port(), "POST /api/clear HTTP/1.1\r\n" + host_line() +
                                               "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(small.status, 200);
  // Only the totals are checked, not which connections were refused.
  std::size_t refused = 0;
  std::size_t late = 0;
  for (const auto& c : unfinished) {
    const HttpReply reply = c->read_reply(30);
    if (reply.status == 503) {
      expect_envelope(reply, 503, TOO_BUSY);
      ++refused;
    } else {
      expect_envelope(reply, 408, TOO_SLOW);
      ++late;
    }
  }
  EXPECT_EQ(refused, beyond);
  EXPECT_EQ(late, fit);
}

// Enough descriptors for this process to open more connections than the program may hold.
void allow_descriptors(rlim_t wanted) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Raises the soft limit no further than the hard one, which a process may not exceed without
  // privileges. A limit already high enough is left alone, and the last check fails if the hard
  // limit is too low.
  if (limit.rlim_cur < wanted) limit.rlim_cur = std::min(wanted, limit.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, wanted);
}

// Every round needs a full answer while the 1500 idle connections are still held open on the
// test's side. That is more than either descriptor limit lets the program have open at once, so it
// cannot simply keep them all.
TEST(ConnectionFlood, AFreshRequestIsAnsweredThroughAFloodOfIdleConnections) {
  allow_descriptors(4096);
  // The usual limit of open files on a desktop, and one below the connection cap.
  for (const char* limit : {"--nofile=1024:1024", "--nofile=256:256"}) {
    SCOPED_TRACE(limit);
    TempHome home;
    // prlimit sets the soft and hard limit, then runs the command after "--", so the limit applies
    // to the program and not to this test.
    HeadlessProgram program(home, {}, "prlimit", {limit, "--", DABORI_EXE, "--headless"});
    const std::string request = "GET /api/jobs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(program.port) + "\r\n\r\n";
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 1500; ++i) {
      idle.push_back(std::make_unique<Connection>(program.port));
      // Odd turns send a request line and stop; even turns send nothing at all, 750 of each.
      idle.back()->send(i % 2 ? "GET / HTTP/1.1\r\n" : "");  // half never finish their head
    }
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      Connection fresh(program.port);
      fresh.send(request);
      // Past the descriptor limit the flood would drain at 20 connections a second.
      const HttpReply reply = fresh.read_reply(30);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.json()["ok"], true);
    }
    // Runs while idle is still in scope, so the program has to stop cleanly with the flood's
    // connections not yet closed by the test.
    test::expect_clean_stop(program);
  }
}

}  // namespace
}  // namespace dabori
