#include "maint_world.h"

#include <stdlib.h>

#include <thread>

namespace dabori::test {

World& World::get() {
  static World* world = new World();  // lives until exit: detached workers may still read it
  return *world;
}

World::World() {
  root = home.root / "scratch";
  sysbin = root / "sysbin";
  fs::create_directories(sysbin);
  // Before PATH narrows: these run openssl.
  ca = make_test_ca(home.root / "ca");
  stranger_ca = make_test_ca(home.root / "stranger-ca");
  setenv("SSL_CERT_FILE", ca.ca_cert.c_str(), 1);
  setenv("PATH", sysbin.c_str(), 1);
  server_ = std::make_unique<RoutedHttpsServer>(ca);
  remote_hosts().github_api = server_->origin();
  remote_hosts().ffmpeg_sources = {server_->origin(), server_->origin()};
}

void settle() {
  ASSERT_TRUE(eventually([] { return !maint_record()["busy"].get<bool>() && !update_info()["checking"].get<bool>(); }))
      << "background work did not end";
}

void MaintTest::SetUp() {
  settle();
  world.reset_routes();
  for (const fs::path& folder : {USER_BIN, world.sysbin}) {
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  setenv("PATH", world.sysbin.c_str(), 1);
  _clear_tool_cache();
  _reset_update_info();
}

void MaintTest::TearDown() { settle(); }

fs::path write_fake_engine(const fs::path& path, const std::string& version, const std::string& update_output,
                           int update_code, const fs::path& log) {
  const fs::path output_file = path.string() + ".update-output";
  write_text(output_file, update_output);
  std::string script = "#!/bin/sh\n";
  if (!log.empty()) script += "printf '%s %s\\n' \"$0\" \"$*\" >> '" + log.string() + "'\n";
  script += "case \"$1\" in\n";
  script += version.empty() ? "  --version) exit 3 ;;\n" : "  --version) printf '%s\\n' '" + version + "' ;;\n";
  script += "  -U) /bin/cat '" + output_file.string() + "'; exit " + std::to_string(update_code) + " ;;\n";
  script += "esac\n";
  return write_executable(path, script);
}

Handler json_reply(const std::string& body, int status) {
  return [body, status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/json");
  };
}

}  // namespace dabori::test
