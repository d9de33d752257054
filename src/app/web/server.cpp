#include <atomic>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "base/failure.h"
#include "base/text.h"
#include "app/web/static_files.h"
#include "app/web/web.h"

namespace dabori {

namespace {

constexpr int PORTS_TRIED = 30;
constexpr const char* LOCAL_ONLY = "로컬 접속만 허용합니다.";

// Each connection gets a detached thread of its own, so a request that waits minutes
// (the folder picker) holds up no other.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  void shutdown() override {}
};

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

bool _guard(const httplib::Request& req, httplib::Response& res) {
  const std::string host = host_name_of(req.get_header_value("Host"));
  if (host == "127.0.0.1" || host == "localhost" || host == "::1") return true;
  _json(res, envelope_error(LOCAL_ONLY), 403);
  return false;
}

// A page of another site may post to this server from the user's browser; only the
// server's own origin may.
bool origin_allowed(const httplib::Request& req, int port) {
  if (!req.has_header("Origin")) return true;
  const std::string origin = req.get_header_value("Origin");
  // GCC 12 at -O3 wrongly sees overlapping copies in a literal plus a string (its bug
  // 105651); the copies never overlap.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  const std::string p = ":" + std::to_string(port);
#pragma GCC diagnostic pop
  return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p || origin == "http://[::1]" + p;
}

bool is_json_media_type(const std::string& content_type) {
  return ascii_lower(trim_blanks(std::string_view(content_type).substr(0, content_type.find(';')))) == "application/json";
}

std::string request_path(const httplib::Request& req) {
  const std::string& target = req.target;
  return target.substr(0, target.find_first_of("?#"));
}

// Content-Length as a whole number in 0..MAX_BODY, or -1 when the body is unreadable.
long long readable_body_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return 0;
  const std::string text(trim_blanks(req.get_header_value("Content-Length")));
  if (text.empty()) return 0;
  if (text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const long long n = std::stoll(text);
  return n > static_cast<long long>(MAX_BODY) ? -1 : n;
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

void run_post(const Routes& routes, const httplib::Request& req, httplib::Response& res, const Json& body) {
  const auto route = routes.post.find(request_path(req));
  if (route == routes.post.end()) {
    _json(res, envelope_error("not found"), 404);
    return;
  }
  try {
    send_reply(res, route->second(body));
  } catch (const std::exception& e) {
    _json(res, envelope_error(failure_text(e)), 200);
  }
}

void run_get(const Routes& routes, const httplib::Request& req, httplib::Response& res) {
  const std::string path = request_path(req);
  if (const auto route = routes.get.find(path); route != routes.get.end()) {
    try {
      send_reply(res, route->second());
    } catch (const std::exception& e) {
      _json(res, envelope_error(failure_text(e)), 500);
    }
    return;
  }
  auto file = static_file(WEB_DIR, path);
  if (!file) {
    _json(res, envelope_error("not found"), 404);
    return;
  }
  res.status = 200;
  res.set_content(std::move(file->bytes), file->content_type);
}

void not_implemented(httplib::Response& res) {
  res.status = 501;
  res.set_content("<html><body><h1>501 Not Implemented</h1></body></html>", "text/html; charset=utf-8");
}

bool is_served_method(const std::string& method) { return method == "GET" || method == "POST"; }

bool is_sound_request_line(const httplib::Request& req) {
  return !req.method.empty() && !req.target.empty() && (req.version == "HTTP/1.0" || req.version == "HTTP/1.1");
}

class HttpServer : public Server {
 public:
  explicit HttpServer(Routes routes) : routes_(std::move(routes)) {
    server_.new_task_queue = [] { return new ThreadPerConnection; };
    server_.set_keep_alive_max_count(1);
    server_.set_payload_max_length(MAX_BODY);
    server_.set_socket_options([](socket_t sock) {
      // A port that another program listens on must count as taken: no SO_REUSEPORT here,
      // and exclusive use on Windows, where SO_REUSEADDR would let us steal it.
      int yes = 1;
#ifdef _WIN32
      setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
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
          if (res.status != 400 || !is_sound_request_line(req) || is_served_method(req.method)) return Handled::Unhandled;
          not_implemented(res);
          return Handled::Handled;
        }));
    // Every reply, the library's own included, carries the common headers.
    server_.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) { common_headers(res); });
  }

  bool bind(const std::string& host, int port) {
    if (!server_.bind_to_port(host, port)) return false;
    port_ = port;
    return true;
  }

  void start() {
    std::thread([this] { server_.listen_after_bind(); }).detach();
  }

  int port() const override { return port_; }
  void stop() override { server_.stop(); }

 private:
  httplib::Server::HandlerResponse before_routing(const httplib::Request& req, httplib::Response& res) {
    using Handled = httplib::Server::HandlerResponse;
    // Every reply is whole: the library would cut the body to a requested byte range and
    // still send status 200. The request is the library's own modifiable object.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (!is_served_method(req.method)) {
      not_implemented(res);
      return Handled::Handled;
    }
    if (!_guard(req, res)) return Handled::Handled;
    if (!origin_allowed(req, port_)) {
      _json(res, envelope_error(LOCAL_ONLY), 403);
      return Handled::Handled;
    }
    if (req.method == "GET") {
      run_get(routes_, req, res);
      return Handled::Handled;
    }
    if (!is_json_media_type(req.get_header_value("Content-Type"))) {
      _json(res, envelope_error("bad content-type"), 400);
      return Handled::Handled;
    }
    // A body that is too large, chunked or of a length that is no number is never read.
    const long long length = readable_body_length(req);
    if (length <= 0 || req.has_header("Transfer-Encoding")) {
      run_post(routes_, req, res, Json::object());
      return Handled::Handled;
    }
    return Handled::Unhandled;  // the library reads the body, then the POST handler runs
  }

  const Routes routes_;
  httplib::Server server_;
  std::atomic<int> port_{0};
};

}  // namespace

Served serve(DesktopServices& desktop, const std::string& host, int port) {
  // Only a text names a folder: a number would make one in the working folder. A drive
  // that is gone must not stop start-up.
  if (const Json outdir = load_config()["outdir"]; outdir.is_string()) {
    std::error_code ec;
    fs::create_directories(from_utf8(outdir.get<std::string>()), ec);
  }
  auto server = std::make_shared<HttpServer>(make_routes(desktop));
  for (int attempt = 0; attempt < PORTS_TRIED; ++attempt) {
    if (server->bind(host, port + attempt)) {
      server->start();
      return Served{server, "http://" + host + ":" + std::to_string(port + attempt) + "/"};
    }
  }
  throw std::runtime_error("사용 가능한 포트를 찾지 못했습니다.");
}

}  // namespace dabori
