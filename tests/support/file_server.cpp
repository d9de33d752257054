/*
 * Serves a folder over HTTP from a background thread and makes the small clips to put in it. The
 * constructor binds before the thread starts, so port is known, and url() usable, once it returns.
 * The destructor stops the server first, which lets the thread end and be joined.
 */
#include "support/file_server.h"

#include "support/background_server.h"

#include <httplib.h>

#include <stdexcept>

namespace dabori::test {

FileServer::FileServer(const fs::path& folder) : server_(std::make_unique<httplib::Server>()) {
  if (!server_->set_mount_point("/", folder.string())) throw std::runtime_error("no such folder to serve");
  port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  thread_ = serve_in_background(*server_);
}

FileServer::~FileServer() {
  server_->stop();
  thread_.join();
}

std::string FileServer::url(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(port) + "/" + name;
}

void make_clip(const fs::path& path) {
  // testsrc has no end of its own; -t 1 limits the clip to one second.
  const auto [code, output] = run_quiet(
      {"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
       "-f", "lavfi", "-i", "sine=d=1", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
       "-shortest", to_utf8(path)},
      60);
  if (code != 0) throw std::runtime_error("ffmpeg could not make a clip: " + output);
}

}  // namespace dabori::test
