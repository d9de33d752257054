// Raw HTTP against a server on loopback: a parsed reply, a connection that can be left
// half-written, and a private installation of the program with a web folder of our own.
#pragma once

#include <map>
#include <string>

#include "support/headless.h"
#include "support/temp_home.h"

namespace dabori::test {

#ifdef _WIN32
using socket_t = unsigned long long;  // SOCKET, without <winsock2.h> in this header
#else
using socket_t = int;
#endif

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  int replies = 0;  // status lines seen on the connection
  bool closed = false;  // the server closed the connection after the reply

  std::string header(const std::string& lower_name) const;
  Json json() const { return Json::parse(body, nullptr, false); }
};

HttpReply parse_reply(const std::string& raw);

// A non-loopback address of this machine, or a documentation address when none is known.
std::string machine_address();

class Connection {
 public:
  explicit Connection(int port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void send(const std::string& bytes);
  // Everything until the server closes, or until `seconds` pass without data, or until
  // `replies` replies are in whole and the last says the connection stays open.
  HttpReply read_reply(double seconds = 60, int replies = 1);

 private:
  socket_t fd_ = static_cast<socket_t>(-1);
};

// A listening socket on one loopback port, held while it lives; a failed bind holds nothing.
class PortHolder {
 public:
  explicit PortHolder(int port);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool held() const { return held_; }

 private:
  socket_t fd_ = static_cast<socket_t>(-1);
  bool held_ = false;
};

// One request over a fresh connection.
HttpReply exchange(int port, const std::string& request);

// The built executable linked into a folder of its own, beside an _internal/web folder
// that the test fills.
struct PrivateInstall {
  explicit PrivateInstall(const TempHome& home);
  fs::path exe;
  fs::path web;
};

}  // namespace dabori::test
