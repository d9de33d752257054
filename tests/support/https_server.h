// A real HTTPS server on 127.0.0.1 for the client's tests, serving on a thread of its own.
// Its certificate also names localhost, the name to use where Windows' TLS may be the client:
// it checks certificates against host names only.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/tls_ca.h"

namespace dabori::test {

class HttpsServer {
 public:
  explicit HttpsServer(const TestCa& ca);
  ~HttpsServer();  // stops serving and waits for the thread

  // Routes are added before start(); port 0 takes any free one.
  httplib::Server& routes() { return *server_; }
  void start(int port = 0);
  // "https://127.0.0.1:PORT"
  std::string origin() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace dabori::test
