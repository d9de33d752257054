#include "web/web_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace dabori::test {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

std::string HttpReply::header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

HttpReply parse_reply(const std::string& raw) {
  HttpReply reply;
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  std::istringstream status_line(line);
  std::string version;
  status_line >> version >> reply.status;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto value_at = line.find_first_not_of(' ', colon + 1);
    reply.headers[lower(line.substr(0, colon))] = value_at == std::string::npos ? "" : line.substr(value_at);
  }
  reply.body = raw.substr(head_end + 4);
  reply.replies = count_of(raw, "\r\n\r\n") > 0 ? count_of("\n" + raw, "\nHTTP/1.") : 0;
  return reply;
}

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

PortHolder::PortHolder(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  const sockaddr_in addr = loopback(port);
  held_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
}

PortHolder::~PortHolder() { ::close(fd_); }

Connection::Connection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = loopback(port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error("connect failed");
  }
}

Connection::~Connection() { ::close(fd_); }

void Connection::send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

HttpReply Connection::read_reply(double seconds) {
  std::string raw;
  bool closed = false;
  char buf[65536];
  for (;;) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(seconds * 1000)) <= 0) break;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
      break;
    }
    raw.append(buf, static_cast<std::size_t>(n));
  }
  HttpReply reply = parse_reply(raw);
  reply.closed = closed;
  return reply;
}

HttpReply exchange(int port, const std::string& request) {
  Connection c(port);
  c.send(request);
  return c.read_reply();
}

PrivateInstall::PrivateInstall(const TempHome& home) {
  const fs::path app = home.root / "app";
  exe = app / "dabori";
  web = app / "_internal" / "web";
  fs::create_directories(web);
  std::error_code ec;
  fs::create_hard_link(DABORI_EXE, exe, ec);  // /proc/self/exe then names our folder
  if (ec) fs::copy_file(DABORI_EXE, exe);
}

}  // namespace dabori::test
