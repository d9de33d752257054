// One world per test process: a temporary home and temporary folder, a certificate
// authority, and one real HTTPS server on 127.0.0.1 that stands in for the update server.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/https_server.h"
#include "support/temp_home.h"
#include "support/tls_ca.h"
#include "update/update.h"

namespace dabori::test {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class UpdateWorld {
 public:
  static UpdateWorld& get();

  TempHome home;
  fs::path tmp;  // TMPDIR: installers and scripts land here
  TestCa ca;
  std::string origin;  // "https://127.0.0.1:PORT"
  int port = 0;

  void route(const std::string& path, Handler handler);
  int hits(const std::string& path);
  httplib::Request last_request(const std::string& path);
  void reset();

 private:
  UpdateWorld();
  void serve(const httplib::Request& request, httplib::Response& response);

  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, int> hits_;
  std::map<std::string, httplib::Request> requests_;
  std::unique_ptr<HttpsServer> server_;
};

// Fresh routes, record, log, temporary folder and site for every test.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override;
  UpdateWorld& world = UpdateWorld::get();
  std::string log_text() const;
  std::vector<std::string> log_messages() const;  // the lines without time stamps
  void write_record(const std::string& bytes) const;
  std::string record_bytes() const;
  bool record_exists() const;
};

// Bytes that look like an installer: "MZ" (unless told otherwise) and then a pattern.
std::string installer_bytes(std::size_t size, bool mz = true);
std::string sha256_hex(std::string_view bytes);

// Answers with body; with_length false sends it chunked, without Content-Length.
Handler serve_body(std::string body, bool with_length = true, int pause_ms_per_piece = 0);
Handler serve_json(const std::string& body, int status = 200);
Handler redirect_to(const std::string& location, int status = 302);
// Announces the whole body's length and then sends only `sent` bytes of it.
Handler serve_truncated(std::string body, std::size_t sent);

}  // namespace dabori::test
