/*
 * Sets up the one environment that the update tests of a process share, and makes the answers its
 * server gives. The constructor points the temporary folder and the trusted certificates into a
 * throwaway home and starts the HTTPS server; SetUp then wipes routes, settings and files before
 * each test, so tests share the server but not its state. The handler makers keep their body
 * inside the function they return, so a route does not depend on the test's local variables.
 * Version strings are worked out from the build's own version, so they move along with a release.
 */
#include "update_world.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

#include "platform/sha256.h"

namespace dabori::test {

UpdateWorld& UpdateWorld::get() {
  static UpdateWorld* world = new UpdateWorld();  // lives until exit: detached workers may still use it
  return *world;
}

UpdateWorld::UpdateWorld() {
  remove_at_exit(home);  // the world is never destroyed
  tmp = home.root / "tmp";
  fs::create_directories(tmp);
  // setup_dest() and helper_path() are expected to land here, and a child that inherits the
  // environment uses the same folder.
  set_env("TMPDIR", to_utf8(tmp));
  ca = make_test_ca(home.root / "ca");
  // OpenSSL reads its trusted certificates from this file, so clients accept the server's test
  // certificate without any change to their checks.
  set_env("SSL_CERT_FILE", to_utf8(ca.ca_cert));
  server_ = std::make_unique<RoutedHttpsServer>(ca);
  origin = server_->origin();
  port = server_->port();
}

void UpdateTest::SetUp() {
  world.reset();
  // Replaced as a whole, so a publisher or hand-off set by one test does not reach the next.
  UPDATE_SITE = UpdateSite{"127.0.0.1", world.port, "", true, run_installer_detached, false, world.home.folders};
  // A value from the developer's own shell would otherwise switch the update off.
  unset_env(AUTOUPDATE_ENV);
  std::error_code ec;
  fs::remove(STATE_PATH(), ec);
  fs::remove(UPDATE_LOG(), ec);
  // With an error code a missing path is no failure. Remove takes a folder only when it is empty.
  fs::remove(world.home.folders.config, ec);
  // Empties the folder but keeps it, since TMPDIR goes on naming it.
  for (const auto& entry : fs::directory_iterator(world.tmp)) fs::remove_all(entry.path(), ec);
}

std::string UpdateTest::log_text() const { return read_text(UPDATE_LOG()); }

std::vector<std::string> UpdateTest::log_messages() const {
  std::vector<std::string> messages;
  std::istringstream lines(log_text());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Cuts the 21 characters in front of the message. A line no longer than that is kept whole, so
    // it shows up in a comparison instead of making substr throw.
    messages.push_back(line.size() > 21 ? line.substr(21) : line);
  }
  return messages;
}

void UpdateTest::write_record(const std::string& bytes) const { write_text(STATE_PATH(), bytes); }
std::string UpdateTest::record_bytes() const { return read_text(STATE_PATH()); }
bool UpdateTest::record_exists() const { return fs::exists(STATE_PATH()); }

const Versions& versions() {
  static const Versions v = [] {
    int major = 0, minor = 0, patch = 0;
    std::sscanf(APP_VERSION, "%d.%d.%d", &major, &minor, &patch);
    auto text = [](int a, int b, int c) { return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c); };
    // With minor 0 there is no earlier minor to step back to, so the major goes down: 4.0.2 gives
    // 3.99.9 and 3.0.0, while 3.8.0 gives 3.7.9 and 3.7.0.
    const bool first_minor = minor == 0;
    return Versions{text(major, minor, patch),
                    std::to_string(major) + "." + std::to_string(minor),
                    text(major, minor, patch + 1),
                    text(major, minor, patch + 5),
                    text(major, minor + 1, 0),
                    text(major, minor + 2, 0),
                    text(major + 1, 0, 0),
                    first_minor ? text(major - 1, 99, 9) : text(major, minor - 1, 9),
                    first_minor ? text(major - 1, 0, 0) : text(major, minor - 1, 0)};
  }();
  return v;
}

std::string underscored(std::string version) {
  std::replace(version.begin(), version.end(), '.', '_');
  return version;
}

std::string installer_bytes(std::size_t size, bool mz) {
  std::string bytes(size, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 65536 of a piece, so a piece
  // lost or sent twice changes what follows.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  if (size >= 2) {
    bytes[0] = mz ? 'M' : 'P';
    bytes[1] = mz ? 'Z' : 'K';
  }
  return bytes;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

Handler serve_body(std::string body, bool with_length, int pause_ms_per_piece) {
  // Shared, because httplib calls the provider after the handler has returned, and every request
  // can then read one copy.
  auto shared = std::make_shared<const std::string>(std::move(body));
  return [shared, with_length, pause_ms_per_piece](const httplib::Request&, httplib::Response& response) {
    // httplib hands each call the offset reached so far.
    auto provide = [shared, pause_ms_per_piece](std::size_t offset, httplib::DataSink& sink) {
      // The chunked answer has no length, so done() is what ends it.
      if (offset >= shared->size()) {
        sink.done();
        return true;
      }
      if (pause_ms_per_piece) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_per_piece));
      return sink.write(shared->data() + offset, std::min<std::size_t>(65536, shared->size() - offset));
    };
    if (with_length) {
      response.set_content_provider(shared->size(), "application/octet-stream",
                                    [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      return provide(offset, sink);
                                    });
    } else {
      response.set_chunked_content_provider("application/octet-stream", provide);
    }
  };
}

Handler serve_json(const std::string& body, int status) {
  return [body, status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/json");
  };
}

Handler redirect_to(const std::string& location, int status) {
  return [location, status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_header("Location", location);
    response.set_content("moved", "text/plain");
  };
}

Handler serve_truncated(std::string body, std::size_t sent) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  return [shared, sent](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(shared->size(), "application/octet-stream",
                                  [shared, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    // With sent at 400000 seven pieces go out, the last of 6784
                                    // bytes. Keep sent within the body's size, because the piece
                                    // length is worked out from sent alone.
                                    if (offset >= sent) return false;  // drops the connection
                                    return sink.write(shared->data() + offset, std::min<std::size_t>(65536, sent - offset));
                                  });
  };
}

}  // namespace dabori::test
