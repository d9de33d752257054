/*
 * Serves HTTPS with the test authority's leaf certificate, from construction through routes and
 * start() to a joined thread. A certificate that does not load throws at once, before any route is
 * added.
 */
#include "support/https_server.h"

#include "support/background_server.h"

#include <stdexcept>

namespace dabori::test {

HttpsServer::HttpsServer(const TestCa& ca)
    : server_(std::make_unique<httplib::SSLServer>(ca.leaf_cert.c_str(), ca.leaf_key.c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("the test certificate does not load");
}

HttpsServer::~HttpsServer() {
  server_->stop();
  // There is no thread to join when start() was not called or threw.
  if (thread_.joinable()) thread_.join();
}

void HttpsServer::start(int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  // A fixed port that cannot be bound leaves port_ at 0, so this catches both branches.
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  thread_ = serve_in_background(*server_);
}

std::string HttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace dabori::test
