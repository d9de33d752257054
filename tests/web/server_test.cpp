/*
 * Sends hand-written HTTP requests over loopback sockets to one running copy of the program and
 * checks the raw replies: which hosts, origins, methods and media types it accepts, how it serves
 * page files, and when it keeps or closes a connection. The fixture starts the program once, so
 * the tests share that process and its folder. Their POSTs name no real endpoint, so a 404 "not
 * found" means that a request passed the earlier checks and reached the lookup of its path. Single
 * requests go through `exchange`; tests about connection reuse hold a `Connection` themselves.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "app/web/static_files.h"
#include "web/web_support.h"

namespace dabori {
namespace {

using test::Connection;
using test::exchange;
using test::HeadlessProgram;
using test::HttpReply;
using test::machine_address;
using test::PrivateInstall;
using test::TempHome;
using test::write_text;

// Korean text makes the byte count larger than the character count, so a Content-Length counted in
// characters would show.
const std::string INDEX = "<!doctype html><title>다보리</title><p>한글 화면</p>\n";
// The one message for both a foreign Host and a foreign Origin.
const std::string LOCAL_ONLY = "로컬 접속만 허용합니다.";

// The program started once for the suite, from an installation whose page files we chose.
class WebServer : public ::testing::Test {
 protected:
  // The page files are written before the program starts. The whole installation lies under the
  // root of `home_`, so `home_` has to outlive the program.
  static void SetUpTestSuite() {
    home_ = new TempHome;
    PrivateInstall install(*home_);
    const fs::path& web = install.web;
    write_text(web / "index.html", INDEX);
    write_text(web / "app.js", "console.log('다보리');\n");
    write_text(web / "style.css", "body{}\n");
    // An extension with no known type, which must fall back to application/octet-stream.
    write_text(web / "data.zzqx", "\x01\x02");
    // The rest of the page's kinds of file, one each; "LOGO.SVG" in capitals.
    for (const char* name : {"module.mjs", "LOGO.SVG", "shot.png", "icon.ico", "font.woff2"}) write_text(web / name, name);
    // Served for the target "/%41.txt", while "/A.txt" must be missing: together they show that
    // targets are not percent-decoded.
    write_text(web / "%41.txt", "literal percent name\n");
    // A real file below "/api", to show that a GET there still reaches page files when no endpoint
    // has that name.
    write_text(web / "api" / "extra.json", "{}");
    write_text(web / "sub" / "inner.txt", "inner\n");
    // Lies one level above the web folder, as the target that the path tests try to climb to.
    write_text(install.web.parent_path() / "secret.txt", "outside\n");
    // MinGW's library makes no links; there "/link.txt" is simply missing.
    std::error_code no_links;
    // The link is resolved from the web folder, so it names the secret file from a place inside
    // the folder.
    fs::create_symlink("../secret.txt", web / "link.txt", no_links);
    program_ = new HeadlessProgram(*home_, {}, install.exe);
  }
  // The program is stopped first, then its object goes, and last the folder it ran from.
  static void TearDownTestSuite() {
    test::expect_clean_stop(*program_);
    delete program_;
    delete home_;
  }

  static int port() { return program_->port; }
  static std::string host() { return "127.0.0.1:" + std::to_string(port()); }
  // The target goes into the request line untouched, so "..", "%2E" and "#" reach the server as
  // written, which a normal client would tidy away.
  static HttpReply get(const std::string& target) {
    return exchange(port(), "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  }
  // `headers` must be empty or whole lines, each with its own "\r\n", because Content-Length and
  // the blank line are appended directly after it.
  static HttpReply post(const std::string& target, const std::string& headers, const std::string& body) {
    return exchange(port(), "POST " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // The JSON is compared as a whole, so a missing key and an additional key both fail.
  static void expect_envelope(const HttpReply& reply, int status, const std::string& error) {
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"error", error}})) << reply.body;
  }

  // Static because googletest makes a new fixture object for each test, while the program must
  // last for the whole suite.
  static TempHome* home_;
  static HeadlessProgram* program_;
};

TempHome* WebServer::home_ = nullptr;
HeadlessProgram* WebServer::program_ = nullptr;

// The requests speak HTTP/1.0, where a missing Host header is legal, so the refusal comes from the
// host rule and not from a malformed request. An allowed host only has to avoid 403, since the GET
// and the POST then end in different statuses.
TEST_F(WebServer, AcceptsOnlyHostsThatNameThisMachinesLoopback) {
  const std::string p = std::to_string(port());
  const struct {
    std::string host_line;  // empty: no Host header
    bool allowed;
  } cases[] = {
      {"Host: 127.0.0.1:" + p, true},
      {"Host: localhost:" + p, true},
      {"Host: localhost", true},
      {"Host: [::1]:" + p, true},
      {"Host: 127.0.0.1", true},
      {"Host: " + machine_address() + ":" + p, false},
      {"Host: example.com:" + p, false},
      {"Host: localhost.example.com", false},
      {"Host: 127.0.0.1.nip.io:" + p, false},
      {"Host: [::2]:" + p, false},
      {"Host:", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_line);
    // Without a Host line its "\r\n" must go too, or the blank line would end the head before the
    // POST's other headers.
    const std::string head = c.host_line.empty() ? "" : c.host_line + "\r\n";
    for (const std::string& request : {"GET / HTTP/1.0\r\n" + head + "\r\n",
                                       "POST /api/none HTTP/1.0\r\n" + head +
                                           "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"}) {
      const HttpReply reply = exchange(port(), request);
      if (c.allowed) EXPECT_NE(reply.status, 403);
      else expect_envelope(reply, 403, LOCAL_ONLY);
    }
  }
}

// The first rows reach one file by several spellings: query and fragment are dropped, a doubled
// slash is accepted, and ".." is resolved as long as it stays inside the folder. The others pair
// an extension with its type, also in capitals.
TEST_F(WebServer, ServesPageFilesWithTheirContentTypes) {
  // Kinds the page does not use take the system's type: Windows keeps ".txt" in the registry,
  // which wine leaves without one.
  const std::string text_type = media_type_for("x.txt").empty() ? "application/octet-stream" : "text/plain; charset=utf-8";
  const struct {
    const char* target;
    std::string content_type;
    std::string body;
  } cases[] = {
      {"/", "text/html; charset=utf-8", INDEX},
      {"/?q=1", "text/html; charset=utf-8", INDEX},
      {"/#top", "text/html; charset=utf-8", INDEX},
      {"/index.html", "text/html; charset=utf-8", INDEX},
      {"//index.html", "text/html; charset=utf-8", INDEX},
      {"/sub/../index.html", "text/html; charset=utf-8", INDEX},
      {"/app.js", "text/javascript; charset=utf-8", "console.log('다보리');\n"},
      {"/style.css", "text/css; charset=utf-8", "body{}\n"},
      {"/data.zzqx", "application/octet-stream", "\x01\x02"},
      {"/module.mjs", "text/javascript; charset=utf-8", "module.mjs"},
      {"/LOGO.SVG", "image/svg+xml", "LOGO.SVG"},
      {"/shot.png", "image/png", "shot.png"},
      {"/icon.ico", "image/vnd.microsoft.icon", "icon.ico"},
      {"/font.woff2", "font/woff2", "font.woff2"},
      {"/%41.txt", text_type, "literal percent name\n"},
      {"/api/extra.json", "application/json", "{}"},
      {"/sub/inner.txt?v=2", text_type, "inner\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpReply reply = get(c.target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), c.content_type);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("content-length"), std::to_string(c.body.size())) << "bytes, not characters";
  }
}

// Range headers are ignored: the status is 200 and not 206, with no Content-Range. "bytes=900-"
// begins past the end of the short index page, where a server that honoured ranges would answer
// 416.
TEST_F(WebServer, AlwaysSendsTheWholeFile) {
  for (const char* range : {"bytes=0-3", "bytes=900-", "bytes=-2", "bytes=0-1,4-5"}) {
    SCOPED_TRACE(range);
    const HttpReply reply =
        exchange(port(), "GET / HTTP/1.1\r\nHost: " + host() + "\r\nRange: " + range + "\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, INDEX);
    EXPECT_EQ(reply.header("content-range"), "");
  }
}

// Three groups share one answer: paths that climb out or follow the link to the secret file,
// folders and other non-files, and encoded spellings that would name a real file only if they were
// decoded. The reply does not tell these apart. Note that "//" is not found although
// "//index.html" is served.
TEST_F(WebServer, AnswersNotFoundOutsideTheWebFolderAndForNonFiles) {
  for (const char* target : {"/../secret.txt", "/a/../../secret.txt", "/sub/../../secret.txt", "/link.txt",
                             "/sub", "/sub/", "/api", "/index%2Ehtml", "/%2E%2E/secret.txt", "/A.txt",
                             "/missing.js", "/api/nothing", "/index.html/x", "/.", "/..", "//"}) {
    SCOPED_TRACE(target);
    const HttpReply reply = get(target);
    expect_envelope(reply, 404, "not found");
    EXPECT_EQ(reply.header("content-length"), std::to_string(reply.body.size()));
  }
}

TEST_F(WebServer, KoreanTextArrivesAsUtf8WithAByteCount) {
  const HttpReply reply = exchange(port(), "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n");
  EXPECT_NE(reply.body.find(LOCAL_ONLY), std::string::npos) << "not escaped: " << reply.body;
  EXPECT_EQ(reply.header("content-length"), std::to_string(reply.body.size()));
}

// Parses with the classic locale, so that day and month names are the English ones. The length
// check rejects shortened fields that `get_time` would accept: "Ddd, " 5, "DD " 3, "Mon " 4, "YYYY
// " 5, "HH:MM:SS " 9 and "GMT" 3 make 29.
bool is_http_date(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S GMT");
  // `fail()` has to be asked before `peek()`, because peeking at a stream already at its end can
  // set the fail bit itself.
  return !in.fail() && in.peek() == std::char_traits<char>::eof() && text.size() == 29;
}

// Each request ends at a different point: a page, a missing file, a refused host, origin or media
// type, an unknown endpoint, two unsupported methods, an unknown version and an overlong target.
// Replies made before any routing need the common headers as well.
TEST_F(WebServer, EveryReplyCarriesTheCommonHeaders) {
  const std::string h = "Host: " + host() + "\r\n";
  const std::string requests[] = {
      "GET / HTTP/1.1\r\n" + h + "\r\n",
      "GET /missing HTTP/1.1\r\n" + h + "\r\n",
      "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n",
      "GET / HTTP/1.1\r\n" + h + "Origin: http://example.com\r\n\r\n",
      "POST /api/none HTTP/1.1\r\n" + h + "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}",
      "POST /api/none HTTP/1.1\r\n" + h + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
      "PUT / HTTP/1.1\r\n" + h + "\r\n",
      "BREW / HTTP/1.1\r\n" + h + "\r\n",
      "GET / HTTP/9.9\r\n" + h + "\r\n",
      "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + h + "\r\n",
  };
  for (const auto& request : requests) {
    // Cut to 40 characters because one request carries a target of more than 9000.
    SCOPED_TRACE(request.substr(0, 40));
    const HttpReply reply = exchange(port(), request);
    EXPECT_GT(reply.status, 0);
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(reply.header("x-frame-options"), "DENY");
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    EXPECT_TRUE(reply.header("server").starts_with(std::string("dabori/") + DABORI_VERSION)) << reply.header("server");
    EXPECT_TRUE(is_http_date(reply.header("date"))) << reply.header("date");
    EXPECT_EQ(reply.header("content-length"), std::to_string(reply.body.size()));
  }
}

TEST_F(WebServer, MethodsOtherThanGetAndPostAreNotImplemented) {
  for (const char* method : {"PUT", "DELETE", "HEAD", "OPTIONS", "PATCH", "BREW"}) {
    SCOPED_TRACE(method);
    // No Host header: the method is refused before the Host check.
    const HttpReply reply = exchange(port(), std::string(method) + " / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.status, 501);
  }
}

// The media type is the part before ";", trimmed and compared without regard to case. The refused
// rows hold "application/json" as a parameter or as the start of a longer name, so a plain
// substring or prefix search would let them through. Accepted shows as 404, refused as 400.
TEST_F(WebServer, PostNeedsTheJsonMediaType) {
  const struct {
    const char* content_type;  // nullptr: no header
    bool accepted;
  } cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {" application/json ;charset=utf-8", true},
      {"text/plain; charset=application/json", false},
      {"text/plain", false},
      {"application/jsonp", false},
      {"application/json-seq", false},
      {"multipart/form-data; boundary=application/json", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type ? c.content_type : "(none)");
    const std::string header = c.content_type ? std::string("Content-Type: ") + c.content_type + "\r\n" : "";
    const HttpReply reply = post("/api/none", header, R"({"url": "x"})");
    if (c.accepted) expect_envelope(reply, 404, "not found");
    else expect_envelope(reply, 400, "bad content-type");
  }
}

// An origin has to match in scheme, host and port. A missing header is allowed, as browsers send
// none when a page is simply opened, but the literal "null", which they send for an opaque origin,
// is refused. GET and POST follow the same rule.
TEST_F(WebServer, RefusesOriginsOtherThanItsOwn) {
  const std::string p = std::to_string(port());
  // The neighbouring port stands for another local server: same host, yet a different origin.
  const std::string other = std::to_string(port() + 1);
  const struct {
    std::string origin;  // empty: no Origin header
    bool allowed;
  } cases[] = {
      {"", true},
      {"http://127.0.0.1:" + p, true},
      {"http://localhost:" + p, true},
      {"http://[::1]:" + p, true},
      {"http://example.com", false},
      {"null", false},
      {"http://127.0.0.1:" + other, false},
      {"http://127.0.0.1", false},
      {"https://127.0.0.1:" + p, false},
      {"http://localhost:" + p + ".example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    const std::string header = c.origin.empty() ? "" : "Origin: " + c.origin + "\r\n";
    const HttpReply got = exchange(port(), "GET / HTTP/1.1\r\nHost: " + host() + "\r\n" + header + "\r\n");
    const HttpReply posted = post("/api/none", header + "Content-Type: application/json\r\n", "{}");
    if (c.allowed) {
      EXPECT_EQ(got.status, 200);
      expect_envelope(posted, 404, "not found");
    } else {
      expect_envelope(got, 403, LOCAL_ONLY);
      expect_envelope(posted, 403, LOCAL_ONLY);
    }
  }
}

// The expected 404 shows that a bad body does not stop a request before the endpoint lookup. The
// limit is 1 << 20 = 1048576 bytes: the case one byte above it sends just "{" and must still be
// answered, while the case exactly on it sends its whole body.
TEST_F(WebServer, AnUnreadableBodyCountsAsTheEmptyRecord) {
  const std::string head = "POST /api/none HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: application/json\r\n";
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"not JSON", head + "Content-Length: 9\r\n\r\n{\"url\": x"},
      {"a list", head + "Content-Length: 5\r\n\r\n[1,2]"},
      {"null", head + "Content-Length: 4\r\n\r\nnull"},
      {"bytes that are not UTF-8", head + "Content-Length: 10\r\n\r\n{\"a\":\"\xFF\xFE\"}"},
      {"no length", head + "\r\n"},
      {"a length that is no number", head + "Content-Length: abc\r\n\r\n"},
      {"a negative length", head + "Content-Length: -5\r\n\r\n"},
      // Not read: the reply comes although the announced bytes never do.
      {"larger than 1 MiB", head + "Content-Length: " + std::to_string((1 << 20) + 1) + "\r\n\r\n{"},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
      {"exactly 1 MiB", head + "Content-Length: " + std::to_string(1 << 20) + "\r\n\r\n" + std::string(1 << 20, ' ')},
      {"a path with a line feed", "POST /a%0Ab HTTP/1.1\r\nHost: " + host() +
                                     "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a connection of its own, so bytes the server left unread cannot run into the
    // next case.
    expect_envelope(exchange(port(), c.request), 404, "not found");
  }
}

// An HTTP/1.1 connection stays open for the next request, one sent along with the first
// included, until the client asks to close or speaks HTTP/1.0.
TEST_F(WebServer, KeepsAConnectionOpenForTheNextRequest) {
  const std::string kept = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  {
    Connection c(port());
    c.send(kept);
    // Returns as soon as the reply is whole and keeps the connection; 60 seconds is only the limit
    // for a silent server.
    HttpReply reply = c.read_reply(60);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, INDEX);
    EXPECT_FALSE(reply.closed);
    // The maximum of 1000 is the share that AKeptConnectionServesAtMostItsShare counts out.
    EXPECT_EQ(reply.header("keep-alive"), "timeout=10, max=1000");
    c.send(kept + kept);  // two at once
    reply = c.read_reply(60, 2);
    EXPECT_EQ(reply.replies, 2);
    EXPECT_FALSE(reply.closed);
    // The GET follows the two body bytes directly. If the server left them unread, it would take
    // "{}" as the start of the next request and the second reply would be wrong.
    c.send("POST /api/none HTTP/1.1\r\nHost: " + host() +
           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}" + kept);
    reply = c.read_reply(60, 2);
    // `status` belongs to the first of the replies read, here the POST.
    EXPECT_EQ(reply.status, 404) << "a body read whole, then the next request";
    EXPECT_EQ(reply.replies, 2);
  }
  // In each case the server must answer once and close. Where a body has no known length or is not
  // read, it could not tell where the next request begins.
  const struct {
    const char* name;
    std::string request;
  } closing[] = {
      {"asks to close", "GET / HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.0", "GET / HTTP/1.0\r\nHost: " + host() + "\r\n\r\n"},
      {"HTTP/1.0 asking to keep it", "GET / HTTP/1.0\r\nHost: " + host() + "\r\nConnection: keep-alive\r\n\r\n"},
      {"a body of no known length", "GET / HTTP/1.1\r\nHost: " + host() + "\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"a GET with a body", "GET / HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 3\r\n\r\nabc"},
      {"a body too large to read", "POST /api/none HTTP/1.1\r\nHost: " + host() +
                                       "\r\nContent-Type: application/json\r\nContent-Length: 99999999\r\n\r\n"},
  };
  for (const auto& c : closing) {
    SCOPED_TRACE(c.name);
    Connection connection(port());
    // The request sent along behind is the probe: a server that kept the connection would answer
    // it and make two replies.
    connection.send(c.request + kept);
    const HttpReply reply = connection.read_reply(60);
    EXPECT_EQ(reply.replies, 1);
    // `closed` is set when the socket ends, not when the wait runs out, so a connection merely
    // left idle fails here.
    EXPECT_TRUE(reply.closed);
  }
}

// A kept connection serves a bounded number of requests, then says it closes and does.
TEST_F(WebServer, AKeptConnectionServesAtMostItsShare) {
  Connection c(port());
  const std::string request = "GET /api/none HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  std::string batch;
  // Batches of 100 reach the limit exactly: 10 * 100 = 1000.
  for (int i = 0; i < 100; ++i) batch += request;
  int replies = 0;
  HttpReply reply;
  while (replies < 1000) {
    c.send(batch);
    // For the first nine batches this returns once 100 replies are whole. In the tenth the last
    // reply no longer offers to keep the connection, so reading goes on until the server closes,
    // which sets `closed`.
    reply = c.read_reply(60, 100);
    replies += reply.replies;
    // A server that closes too early leaves the loop here, and the count below falls short of
    // 1000.
    if (reply.closed) break;
  }
  EXPECT_EQ(replies, 1000);
  EXPECT_TRUE(reply.closed);
}

// Eight requests without the end of their head occupy the server while a ninth is sent. Handled
// one after another, the ninth would have to wait for them. The vector keeps the sockets open
// until the test ends.
TEST_F(WebServer, ASlowRequestHoldsUpNoOther) {
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<Connection>(port()));
    slow.back()->send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n");  // the blank line never comes
  }
  EXPECT_EQ(get("/").status, 200);
}

}  // namespace
}  // namespace dabori
