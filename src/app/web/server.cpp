#include <atomic>
#include <chrono>
#include <ctime>
#include <exception>
#include <memory>

#include <httplib.h>

#include "app/web/listener.h"
#include "app/web/request_head.h"
#include "base/failure.h"
#include "base/text.h"
#include "app/web/static_files.h"
#include "app/web/web.h"
#include "app/web/worker_pool.h"

namespace dabori {

namespace {

constexpr int PORTS_TRIED = 30;
constexpr const char* LOCAL_ONLY = "로컬 접속만 허용합니다.";
constexpr const char* OTHER_USER = "이 프로그램을 실행한 사용자만 쓸 수 있습니다.";

constexpr const char* TOO_BUSY = "요청이 너무 많아 지금은 처리할 수 없습니다. 잠시 후 다시 시도해 주세요.";
constexpr const char* HEAD_TOO_LARGE = "요청 머리글이 너무 큽니다.";
constexpr const char* TOO_SLOW = "요청이 제시간에 다 도착하지 않았습니다.";
// Says how much fits: a long paste of links is the usual way there.
const std::string BODY_TOO_LARGE = "보낸 내용이 너무 큽니다. 한 번에 " + std::to_string(MAX_BODY >> 20) +
                                   "MB까지 보낼 수 있습니다 — 주소가 많으면 나누어 넣어 주세요.";

// Requests that wait minutes (the folder picker, a probe, a stale tool status) each hold a
// thread, so the pool grows while all are busy; past the cap a request gets 503.
constexpr std::size_t MAX_WORKERS = 128;
constexpr std::size_t KEPT_WORKERS = 4;
constexpr std::chrono::seconds WORKER_IDLE_LIMIT{30};
// A client that takes longer to take a reply part is gone.
constexpr std::chrono::seconds WRITE_TIME_LIMIT{10};
// How much of a body too large to read, and for how long, is taken after the reply.
constexpr std::size_t MAX_UNREAD_BODY = 16u << 20;
constexpr std::chrono::seconds UNREAD_BODY_TIME{2};

// The connection whose request this thread answers.
thread_local const Connection* CURRENT = nullptr;

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &now);
#else
  gmtime_r(&now, &tm);
#endif
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

void common_headers(httplib::Response& res) {
  res.set_header("Server", std::string("dabori/") + APP_VERSION);
  res.set_header("Date", http_date());
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
}

void send_json_text(httplib::Response& res, std::string text, int status) {
  res.status = status;
  res.body = std::move(text);  // set_content would copy it
  res.set_header("Content-Type", "application/json; charset=utf-8");
}

void _json(httplib::Response& res, const Json& record, int status = 200) { send_json_text(res, serialize_json(record), status); }

Json envelope_error(std::string_view message) { return Json{{"ok", false}, {"error", message}}; }

std::string host_name_of(const std::string& header) {
  if (header.starts_with("[")) {
    const auto close = header.find(']');
    return close == std::string::npos ? header.substr(1) : header.substr(1, close - 1);
  }
  return header.substr(0, header.find(':'));
}

// The checks below read the head as sent: the library's copies of the values are
// percent-decoded, which would let "127.0.0.1%3a.evil.test" pass for this machine.
bool _guard(const RawHead& head, httplib::Response& res) {
  const auto value = head.field("Host");
  const std::string host = value && head.count("Host") == 1 ? host_name_of(std::string(*value)) : "";
  if (host == "127.0.0.1" || host == "localhost" || host == "::1") return true;
  _json(res, envelope_error(LOCAL_ONLY), 403);
  return false;
}

// A page of another site may post to this server from the user's browser; only the
// server's own origin may.
bool origin_allowed(const RawHead& head, int port) {
  const auto origin = head.field("Origin");
  if (!origin) return true;
  // GCC 12 at -O3 wrongly sees overlapping copies in a literal plus a string (its bug
  // 105651); the copies never overlap.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  const std::string p = ":" + std::to_string(port);
#pragma GCC diagnostic pop
  return *origin == "http://127.0.0.1" + p || *origin == "http://localhost" + p || *origin == "http://[::1]" + p;
}

// Browsers tell on every request whether another site caused it, an image or a script
// included; a request without Origin from another site must not reach the API either.
bool fetch_site_allowed(const RawHead& head, const std::string& path) {
  const auto site = head.field("Sec-Fetch-Site");
  return !site || !path.starts_with("/api/") || *site == "same-origin" || *site == "none";
}

bool is_json_media_type(std::string_view content_type) {
  return ascii_lower(trim_blanks(content_type.substr(0, content_type.find(';')))) == "application/json";
}

std::string request_path(const httplib::Request& req) {
  const std::string& target = req.target;
  return target.substr(0, target.find_first_of("?#"));
}

Json _body(const std::string& bytes) {
  if (bytes.empty()) return Json::object();
  Json parsed = parse_json(bytes);
  return parsed.is_object() ? parsed : Json::object();
}

void send_reply(httplib::Response& res, Reply reply) {
  if (reply.text.empty()) return _json(res, reply.body, reply.status);
  send_json_text(res, std::move(reply.text), reply.status);
}

// An endpoint's reply, or the reply to what it threw: the same for either method.
template <class Endpoint, class... Body>
void run_endpoint(httplib::Response& res, const Endpoint& endpoint, const Body&... body) {
  try {
    send_reply(res, endpoint(body...));
  } catch (const std::exception& e) {
    send_reply(res, failure_reply(e));
  }
}

void run_post(const Routes& routes, const httplib::Request& req, httplib::Response& res, const Json& body,
              bool too_large = false) {
  const auto route = routes.post.find(request_path(req));
  if (route == routes.post.end()) {
    _json(res, envelope_error("not found"), 404);
    return;
  }
  if (too_large) {
    _json(res, envelope_error(BODY_TOO_LARGE), 413);
    return;
  }
  run_endpoint(res, route->second, body);
}

void run_get(const Routes& routes, const fs::path& web, const httplib::Request& req, httplib::Response& res) {
  const std::string path = request_path(req);
  if (const auto route = routes.get.find(path); route != routes.get.end()) {
    run_endpoint(res, route->second, req.params);
    return;
  }
  auto file = static_file(web, path);
  if (!file) {
    _json(res, envelope_error("not found"), 404);
    return;
  }
  res.status = 200;
  res.set_content(std::move(file->bytes), file->content_type);
  if (path == "/" && routes.page_sent) routes.page_sent();
}

void not_implemented(httplib::Response& res) {
  res.status = 501;
  res.set_content("<html><body><h1>501 Not Implemented</h1></body></html>", "text/html; charset=utf-8");
}

bool is_served_method(const std::string& method) { return method == "GET" || method == "POST"; }

bool is_sound_request_line(const httplib::Request& req) {
  return !req.method.empty() && !req.target.empty() && (req.version == "HTTP/1.0" || req.version == "HTTP/1.1");
}

// The reply to a request that broke a limit or found no free thread, or false when the
// request came in whole and is to be handled.
bool answer_verdict(httplib::Response& res) {
  switch (CURRENT->verdict()) {
    case Connection::Verdict::whole: return false;
    case Connection::Verdict::foreign: _json(res, envelope_error(OTHER_USER), 403); return true;
    case Connection::Verdict::refused: _json(res, envelope_error(TOO_BUSY), 503); return true;
    case Connection::Verdict::too_large: _json(res, envelope_error(HEAD_TOO_LARGE), 431); return true;
    case Connection::Verdict::too_slow: _json(res, envelope_error(TOO_SLOW), 408); return true;
  }
  return false;
}

// The body that was too large to read, taken and dropped after the reply: closed with it
// unread, the connection would be reset, and a client still sending it (a browser) would
// meet the reset before the reply.
void read_past_unread_body(const Connection& c) {
  if (!announces_larger_body(RawHead(c.reader.head()), MAX_BODY)) return;
  const auto until = std::chrono::steady_clock::now() + UNREAD_BODY_TIME;
  char piece[65536];
  for (std::size_t dropped = 0; dropped < MAX_UNREAD_BODY;) {
    const long got = net::receive_some(c.socket(), piece, sizeof piece);
    if (got > 0) {
      dropped += static_cast<std::size_t>(got);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd pfd{c.socket(), POLLIN, 0};
    if (got != -1 || left.count() <= 0 || net::wait_for(&pfd, 1, static_cast<int>(left.count())) <= 0) return;
  }
}

// A request already gathered whole by the listener, and the way back to its client.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(const Connection& c, int local_port, std::chrono::milliseconds write_limit)
      : c_(c), local_port_(local_port), write_limit_(write_limit) {}

  bool is_readable() const override { return read_at_ < c_.reader.bytes().size(); }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    const std::string& bytes = c_.reader.bytes();
    const std::size_t n = std::min(size, bytes.size() - read_at_);
    std::copy_n(bytes.data() + read_at_, n, ptr);
    read_at_ += n;
    return static_cast<ssize_t>(n);
  }

  // Everything or nothing within the time limit: a client that stops reading is gone.
  ssize_t write(const char* ptr, size_t size) override {
    const auto until = std::chrono::steady_clock::now() + write_limit_;
    std::size_t done = 0;
    while (done < size) {
      const long sent = net::send_some(c_.socket(), ptr + done, size - done);
      if (sent > 0) {
        done += static_cast<std::size_t>(sent);
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd pfd{c_.socket(), POLLOUT, 0};
      if (sent == -2 || left.count() <= 0 || net::wait_for(&pfd, 1, static_cast<int>(left.count())) <= 0) return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = c_.peer_port();
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = local_port_;
  }
  socket_t socket() const override { return c_.socket(); }

 private:
  const Connection& c_;
  const int local_port_;
  const std::chrono::milliseconds write_limit_;
  std::size_t read_at_ = 0;
};

// The library's request parsing and routing, fed from a connection of our own.
class Router : public httplib::Server {
 public:
  // True when the reply went out and the connection stays open for another request: the
  // server allows it, and so does the client.
  bool answer(httplib::Stream& stream, bool may_stay_open) {
    bool closed = false;
    const bool sent = process_request(stream, !may_stay_open, closed, nullptr);
    return sent && may_stay_open && !closed;
  }
};

class HttpServer : public Server {
 public:
  HttpServer(Routes routes, fs::path web)
      : routes_(std::move(routes)), web_(std::move(web)), pool_(MAX_WORKERS, KEPT_WORKERS, WORKER_IDLE_LIMIT) {
    server_.set_payload_max_length(MAX_BODY);
    // What the Keep-Alive header of a reply says; the listener holds a connection to it.
    server_.set_keep_alive_timeout(KEEP_ALIVE_IDLE.count());
    server_.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return before_routing(req, res);
    });
    // "." would miss a path whose escapes decode to a line break.
    server_.Post("[\\s\\S]*", [this](const httplib::Request& req, httplib::Response& res) {
      run_post(routes_, req, res, _body(req.body));
    });
    // The library answers a request line it cannot parse itself; an unknown method in an
    // otherwise sound line is still a method we do not implement.
    server_.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
          using Handled = httplib::Server::HandlerResponse;
          if (answer_verdict(res)) return Handled::Handled;
          if (res.status != 400 || !is_sound_request_line(req) || is_served_method(req.method)) return Handled::Unhandled;
          not_implemented(res);
          return Handled::Handled;
        }));
    // Every reply, the library's own included, carries the common headers.
    server_.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) { common_headers(res); });
  }

  bool bind(const std::string& host, int port) {
    const net::Socket listening = net::listen_on(host, port);
    if (listening == net::NO_SOCKET) return false;
    port_ = port;
    listener_ = std::make_unique<Listener>(listening, MAX_BODY, [this](std::shared_ptr<Connection> c) {
      arrived(std::move(c));
    });
    return true;
  }

  void start() { listener_->start(); }

  int port() const override { return port_; }
  void stop() override { listener_->stop(); }

 private:
  // On the listener's thread: a whole request goes to a worker; the rest are answered at
  // once, without waiting for a client that is slow to take the reply.
  void arrived(std::shared_ptr<Connection> c) {
    if (c->verdict() == Connection::Verdict::whole && pool_.try_run([this, c]() mutable { answer(std::move(c), WRITE_TIME_LIMIT); })) {
      return;
    }
    c->refuse(Connection::Verdict::refused);
    answer(std::move(c), std::chrono::milliseconds(0));
  }

  // A connection that may stay open goes back to the listener for its next request.
  void answer(std::shared_ptr<Connection> c, std::chrono::milliseconds write_limit) {
    ConnectionStream stream(*c, port_, write_limit);
    CURRENT = c.get();
    const bool stays_open = server_.answer(stream, write_limit.count() > 0 && c->may_stay_open());
    CURRENT = nullptr;
    if (stays_open) listener_->keep(std::move(c));
    else if (write_limit.count() > 0) read_past_unread_body(*c);
  }

  httplib::Server::HandlerResponse before_routing(const httplib::Request& req, httplib::Response& res) {
    using Handled = httplib::Server::HandlerResponse;
    if (answer_verdict(res)) return Handled::Handled;
    // Every reply is whole: the library would cut the body to a requested byte range and
    // still send status 200. The request is the library's own modifiable object.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (!is_served_method(req.method)) {
      not_implemented(res);
      return Handled::Handled;
    }
    const RawHead head(CURRENT->reader.head());
    if (!_guard(head, res)) return Handled::Handled;
    if (!origin_allowed(head, port_) || !fetch_site_allowed(head, request_path(req))) {
      _json(res, envelope_error(LOCAL_ONLY), 403);
      return Handled::Handled;
    }
    if (req.method == "GET") {
      run_get(routes_, web_, req, res);
      return Handled::Handled;
    }
    if (!is_json_media_type(head.field("Content-Type").value_or(""))) {
      _json(res, envelope_error("bad content-type"), 400);
      return Handled::Handled;
    }
    // A body that is too large, chunked or of a length that is no number is never read.
    const long long length = readable_body_length(head, MAX_BODY);
    if (length <= 0 || head.field("Transfer-Encoding")) {
      run_post(routes_, req, res, Json::object(), announces_larger_body(head, MAX_BODY));
      return Handled::Handled;
    }
    return Handled::Unhandled;  // the library reads the body, then the POST handler runs
  }

  const Routes routes_;
  const fs::path web_;  // the page's folder
  Router server_;
  WorkerPool pool_;
  std::unique_ptr<Listener> listener_;
  std::atomic<int> port_{0};
};

}  // namespace

Served serve(AppState& app, DesktopServices& desktop, const std::string& host, int port) {
  return serve(make_routes(app, desktop), app.folders(), host, port);
}

Served serve(Routes routes, const Folders& folders, const std::string& host, int port) {
  // A drive that is gone must not stop start-up.
  std::error_code ec;
  fs::create_directories(download_folder(load_config(folders)["outdir"]), ec);
  auto server = std::make_shared<HttpServer>(std::move(routes), folders.web);
  for (int attempt = 0; attempt < PORTS_TRIED; ++attempt) {
    if (server->bind(host, port + attempt)) {
      server->start();
      return Served{server, "http://" + host + ":" + std::to_string(port + attempt) + "/"};
    }
  }
  throw Failure("사용 가능한 포트를 찾지 못했습니다.");
}

}  // namespace dabori
