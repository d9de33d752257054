// The loopback HTTP server: Host and Origin checks, static files, the JSON routes.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/desktop/desktop_services.h"
#include "app/web/app_state.h"
#include "app/settings/settings.h"

namespace dabori {

struct Reply {
  Reply(int status_, Json body_) : status(status_), body(std::move(body_)) {}
  // A reply whose body the endpoint has already serialized from the parts it keeps so.
  static Reply serialized(int status, std::string text) {
    Reply reply(status, Json());
    reply.text = std::move(text);
    return reply;
  }

  int status;
  Json body;
  std::string text;  // when not empty, the serialized body; it stands in for `body`
};

// A GET request's query parameters, decoded.
using Query = std::multimap<std::string, std::string>;
using GetEndpoint = std::function<Reply(const Query& query)>;
using PostEndpoint = std::function<Reply(const Json& body)>;

// The API's routes; a path that is not here is a static file (GET) or 404 (POST).
struct Routes {
  std::map<std::string, GetEndpoint> get;
  std::map<std::string, PostEndpoint> post;
  // Runs on the request's thread once the page itself ("/") has been answered.
  std::function<void()> page_sent;
};
// The endpoints read and change `app` and call `desktop`; both must outlive the routes.
Routes make_routes(AppState& app, DesktopServices& desktop);
// The reply to a failure an endpoint threw, whatever the method: {"ok": false, "error"}
// with a Failure's own message and the status its kind stands for; anything else is a
// fault of the program (500) worded by failure_text.
Reply failure_reply(const std::exception& failure);

inline constexpr std::size_t MAX_BODY = 1u << 20;

class Server {
 public:
  virtual ~Server() = default;
  virtual int port() const = 0;
  virtual void stop() = 0;  // the serving loop ends; safe from any thread
};

struct Served {
  std::shared_ptr<Server> server;
  std::string address;  // "http://127.0.0.1:PORT/"
};

// Creates the saved download folder, binds the first free port of 30 and serves on a
// background thread; `app` and `desktop` must outlive the server. Throws
// a Failure("사용 가능한 포트를 찾지 못했습니다.").
Served serve(AppState& app, DesktopServices& desktop, const std::string& host = "127.0.0.1", int port = 8777);
// The same with routes of the caller's own, the page and the settings in `folders`.
Served serve(Routes routes, const Folders& folders, const std::string& host, int port);

}  // namespace dabori
