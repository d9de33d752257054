/*
 * Sets up the one world that the maintenance tests share and gives them their fake tools, replies,
 * archives and expected records. The constructor makes the folders and the certificates, starts
 * the server, and only then creates the Maintenance object that points at it. Tests reach all of
 * it through World::get(), and MaintTest puts it back to a known state before each test. Since the
 * state is shared, background work has to end before anything is reset, which is what settle() is
 * for.
 */
#include "maint_world.h"

#include <stdlib.h>

#include <atomic>
#include <thread>

#include <zip.h>

#include "platform/platform.h"
#include "platform/sha256.h"

namespace dabori::test {

World& World::get() {
  static World* world = new World();  // lives until exit: detached workers may still read it
  return *world;
}

World::World() {
  remove_at_exit(home);  // the world is never destroyed
  root = home.root / "scratch";
  sysbin = root / "sysbin";
  fs::create_directories(sysbin);
#ifdef _WIN32
  // Behind the relay of scripts/wine-tls-run.sh, which also made the system trust its CA.
  const auto port_of = [](const char* name) { return std::stoi(env_text(name)); };
  server_ = std::make_unique<RoutedHttpsServer>(port_of("DABORI_TEST_PLAIN_PORT"),
                                                "https://localhost:" + env_text("DABORI_TEST_HTTPS_PORT"));
  stranger_origin_ = "https://localhost:" + env_text("DABORI_TEST_STRANGER_PORT");
#else
  // Before PATH narrows: these run openssl.
  ca = make_test_ca(home.root / "ca");
  stranger_ca = make_test_ca(home.root / "stranger-ca");
  // OpenSSL reads its default trusted authorities from the file this variable names, so clients in
  // this process accept the server's certificate.
  set_env("SSL_CERT_FILE", to_utf8(ca.ca_cert));
  server_ = std::make_unique<RoutedHttpsServer>(ca);
#endif
  // With only the scratch folder on PATH, tools installed on the machine cannot turn up in a
  // test's result.
  set_env("PATH", to_utf8(sysbin));
  // By name: Windows' TLS checks certificates against host names only.
  const std::string origin = "https://localhost:" + std::to_string(server_->port());
  // Every remote host is the same server, so requests are told apart by their path alone.
  maint = Maintenance::make(home.folders, RemoteHosts{origin, {origin, origin}, origin, origin});
}

void World::distrust_server(bool distrusted) {
#ifdef _WIN32
  // The same routes, reached with a certificate that another authority signed.
  RemoteHosts hosts = maint->hosts();
  // Only the release check's host is changed; the ffmpeg hosts keep the certificate the client
  // trusts.
  hosts.github_api = distrusted ? stranger_origin_ : "https://localhost:" + std::to_string(server_->port());
  maint->set_hosts(hosts);
#else
  set_env("SSL_CERT_FILE", to_utf8(distrusted ? stranger_ca.ca_cert : ca.ca_cert));
#endif
}

void settle(Maintenance& maintenance) {
  // A failed ASSERT returns from this function only, so the caller goes on after the time limit
  // with the failure recorded.
  ASSERT_TRUE(wait_for([&] { return maintenance._at_rest(); })) << "background work did not end";
}

void MaintTest::SetUp() {
  // Comes first: work still running could otherwise write into the folders or records while they
  // are being cleared.
  settle();
  world.reset_routes();
  for (const fs::path& folder : {folders().user_bin, world.sysbin}) {
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  set_env("PATH", to_utf8(world.sysbin));
  // The folders were just emptied, so a status cached by an earlier test would name tools that are
  // gone.
  maint()._clear_tool_cache();
  maint()._reset_update_info();
  maint().set_limits(MaintLimits{});
}

void MaintTest::TearDown() { settle(); }

fs::path write_fake_engine(const fs::path& path, const std::string& version, const std::string& update_output,
                           int update_code, const fs::path& log) {
  Steps every;
  // One line for each run, such as "/home/bin/engine --version", so a test can count the runs and
  // see their arguments.
  if (!log.empty()) every.append(to_utf8(log), "{program} {args}\n");
  return write_stand_in(path, Script()
                                  .always(every)
                                  .on({.first = "--version"}, version.empty() ? Steps().exit(3) : Steps().line(version))
                                  .on({.first = "-U"}, Steps().bytes(update_output).exit(update_code)));
}

Handler json_reply(const std::string& body, int status) {
  // The body is captured by value, because the route keeps the handler after this call has
  // returned.
  return [body, status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/json");
  };
}

Handler bytes_reply(const std::string& bytes, const std::string& type) {
  return [bytes, type](const httplib::Request&, httplib::Response& response) { response.set_content(bytes, type); };
}

std::string make_zip(const std::vector<ZipMember>& members) {
  static std::atomic<int> serial = 0;
  // The number gives each archive its own file, so a later one does not overwrite an earlier one.
  const fs::path path = World::get().root / ("made-" + std::to_string(++serial) + ".zip");
  int error = 0;
  zip_t* archive = zip_open(to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const ZipMember& member : members) {
    if (member.name.ends_with('/')) {
      EXPECT_GE(zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // The last argument, 0, leaves the buffer with the caller: libzip does not free it, and
    // members must outlive zip_close.
    zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << member.name;
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, at, member.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    if (member.unix_mode != 0) {
      // The Unix mode sits in the upper 16 bits of the external attributes: 0120777 is 0xa1ff and
      // becomes 0xa1ff0000.
      EXPECT_EQ(zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, member.unix_mode << 16), 0);
    }
  }
  EXPECT_EQ(zip_close(archive), 0);  // reads the buffers, which are still alive here
  return read_text(path);
}

Json ended_task(const std::string& what, const std::string& message, const std::string& error, bool canceled) {
  // The percentage is 100 for failed and cancelled tasks too.
  return Json{{"busy", false},     {"what", what},          {"percent", 100},     {"message", message},
              {"error", error},    {"cancellable", false},  {"canceled", canceled}};
}

Json running_task(const std::string& what, int percent, const std::string& message, bool cancellable) {
  return Json{{"busy", true},  {"what", what},          {"percent", percent}, {"message", message},
              {"error", ""},   {"cancellable", cancellable}, {"canceled", false}};
}

std::string sha256_hex(const std::string& bytes) {
  Sha256 sum;
  sum.update(bytes);
  return sum.hex_digest();
}

void expect_failure_text(const std::string& error, const std::string& expected) {
  if (expected.ends_with('\n')) {
    EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
  } else {
    EXPECT_EQ(error, expected);
  }
}

}  // namespace dabori::test
