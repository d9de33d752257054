#include "support/routed_server.h"

namespace dabori::test {

RoutedHttpsServer::RoutedHttpsServer(const TestCa& ca) : server_(std::make_unique<HttpsServer>(ca)) {
  server_->routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  });
  server_->start();
}

int RoutedHttpsServer::port() const {
  const std::string at = origin();
  return std::stoi(at.substr(at.rfind(':') + 1));
}

void RoutedHttpsServer::serve(const httplib::Request& request, httplib::Response& response) {
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++hits_[request.path];
    requests_[request.path] = request;
    if (auto it = handlers_.find(request.path); it != handlers_.end()) handler = it->second;
  }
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
