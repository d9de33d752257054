/*
 * Runs an HTTP or HTTPS server on a background thread and answers GET requests from a table of
 * handlers. Both constructors end up in start(), which installs one catch-all route, binds the
 * port and then starts the thread. Requests enter through serve(), which shares the maps with the
 * test's own calls under one mutex.
 */
#include "support/routed_server.h"

#include <stdexcept>

#include "support/background_server.h"

namespace dabori::test {

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
RoutedHttpsServer::RoutedHttpsServer(const TestCa& ca)
    : server_(std::make_unique<httplib::SSLServer>(ca.leaf_cert.c_str(), ca.leaf_key.c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("the test certificate does not load");
  start(0);
  origin_ = "https://127.0.0.1:" + std::to_string(port_);
}
#endif

RoutedHttpsServer::RoutedHttpsServer(int plain_port, std::string tls_origin)
    : server_(std::make_unique<httplib::Server>()), origin_(std::move(tls_origin)) {
  start(plain_port);
}

// The thread uses the server and the maps, so it is stopped and joined before the members go.
RoutedHttpsServer::~RoutedHttpsServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void RoutedHttpsServer::start(int port) {
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); });
  // Both ways of binding are reduced to a port number, with -1 for failure.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  thread_ = serve_in_background(*server_);
}

// Taken from the origin, so behind a TLS relay this is the relay's port, not port_. The origin
// must name its port.
int RoutedHttpsServer::port() const { return std::stoi(origin_.substr(origin_.rfind(':') + 1)); }

void RoutedHttpsServer::serve(const httplib::Request& request, httplib::Response& response) {
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++hits_[request.path];
    requests_[request.path] = request;
    if (auto it = handlers_.find(request.path); it != handlers_.end()) handler = it->second;
  }
  // Called on a copy and without the lock, so a handler may itself call route() or hits().
  if (handler) {
    handler(request, response);
  } else {
    response.status = 404;
    response.set_content("not here", "text/plain");
  }
}

void RoutedHttpsServer::route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  handlers_[path] = std::move(handler);
}

int RoutedHttpsServer::hits(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  return hits_[path];
}

httplib::Request RoutedHttpsServer::last_request(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_[path];
}

void RoutedHttpsServer::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  handlers_.clear();
  hits_.clear();
  requests_.clear();
}

}  // namespace dabori::test
