// A real HTTPS server on 127.0.0.1 whose answers the test sets per path; it counts the
// requests per path and keeps the last one. Unknown paths get 404.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "support/https_server.h"

namespace dabori::test {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class RoutedHttpsServer {
 public:
  explicit RoutedHttpsServer(const TestCa& ca);  // serving when constructed

  std::string origin() const { return server_->origin(); }  // "https://127.0.0.1:PORT"
  int port() const;

  void route(const std::string& path, Handler handler);
  int hits(const std::string& path);
  httplib::Request last_request(const std::string& path);
  // Forgets every route, count and request.
  void reset();

 private:
  void serve(const httplib::Request& request, httplib::Response& response);

  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, int> hits_;
  std::map<std::string, httplib::Request> requests_;
  std::unique_ptr<HttpsServer> server_;
};

}  // namespace dabori::test
