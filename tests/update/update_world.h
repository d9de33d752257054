// One world per test process: a temporary home and temporary folder, a certificate
// authority, and one real HTTPS server on 127.0.0.1 that stands in for the update server.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/wait_for.h"
#include "support/routed_server.h"
#include "support/temp_home.h"
#include "support/tls_ca.h"
#include "update/update.h"

namespace dabori::test {

class UpdateWorld {
 public:
  static UpdateWorld& get();

  TempHome home;
  fs::path tmp;  // TMPDIR: installers and scripts land here
  TestCa ca;
  std::string origin;  // "https://127.0.0.1:PORT"
  int port = 0;

  RoutedHttpsServer& server() { return *server_; }
  void route(const std::string& path, Handler handler) { server_->route(path, std::move(handler)); }
  int hits(const std::string& path) { return server_->hits(path); }
  httplib::Request last_request(const std::string& path) { return server_->last_request(path); }
  void reset() { server_->reset(); }

 private:
  UpdateWorld();

  std::unique_ptr<RoutedHttpsServer> server_;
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

// Versions around the one being built, so that a release of the program keeps every case
// on the side of the running version it was written for.
struct Versions {
  std::string running;     // the build's own, e.g. 3.8.0
  std::string same_minor;  // its major.minor alone: 3.8
  std::string next_patch;  // 3.8.1
  std::string later_patch; // 3.8.5
  std::string next;        // the next minor release: 3.9.0
  std::string after_next;  // two minors on, a two-digit minor for 3.8: 3.10.0
  std::string next_major;  // 4.0.0
  std::string older;       // just before the running one: 3.7.9
  std::string much_older;  // 3.7.0
};
const Versions& versions();
// "3.9.0" as the installer's file names write it: "3_9_0".
std::string underscored(std::string version);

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
