// A real HTTPS server on 127.0.0.1 whose answers the test sets per path; it counts the
// requests per path and keeps the last one. Unknown paths get 404. Where the test program
// cannot serve TLS itself (Windows under wine), it serves plain HTTP behind the TLS relay of
// scripts/wine-tls-run.sh.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/tls_ca.h"

namespace dabori::test {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class RoutedHttpsServer {
 public:
  // Serving when constructed, on a free port.
  explicit RoutedHttpsServer(const TestCa& ca);
  // Plain HTTP on 127.0.0.1:plain_port, reached over TLS at tls_origin.
  RoutedHttpsServer(int plain_port, std::string tls_origin);
  ~RoutedHttpsServer();

  std::string origin() const { return origin_; }  // "https://127.0.0.1:PORT"
  int port() const;

  void route(const std::string& path, Handler handler);
  int hits(const std::string& path);
  httplib::Request last_request(const std::string& path);
  // Forgets every route, count and request.
  void reset();

 private:
  void serve(const httplib::Request& request, httplib::Response& response);
  void start(int port);

  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, int> hits_;
  std::map<std::string, httplib::Request> requests_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;  // where it listens
  std::string origin_;
};

}  // namespace dabori::test
