// A folder served over plain HTTP on 127.0.0.1, and small media files made with ffmpeg.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "app/settings/settings.h"

namespace httplib {
class Server;
}

namespace dabori::test {

class FileServer {
 public:
  explicit FileServer(const fs::path& folder);  // serves at once, on a free port
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  std::string url(const std::string& name) const;  // "http://127.0.0.1:PORT/name"
  int port = 0;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

// A one-second H.264/AAC clip of 64x48 pixels.
void make_clip(const fs::path& path);

}  // namespace dabori::test
