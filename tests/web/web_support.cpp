/*
 * A small raw HTTP client and other helpers for the web tests, with the platform's socket
 * differences kept in a few functions. `exchange` opens a `Connection`, sends the bytes as given
 * and lets `read_reply` collect the answer until it is whole, the peer closes or the wait runs
 * out; `parse_reply` then splits it up. Header names are stored in lower case, so lookups must use
 * lower case too. The rest holds ports, finds an address of this machine and lays out an
 * installation.
 */
#include "web/web_support.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace dabori::test {

namespace {

std::string lower(std::string text) {
  // The cast to unsigned char is needed because `tolower` is undefined for negative values, which
  // bytes above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// A missing header and one with an empty value both give "".
std::string HttpReply::header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

// The replies one after another, each as long as its Content-Length says; one without it
// runs to the end.
int replies_in(const std::string& raw) {
  int replies = 0;
  for (std::size_t at = 0; at < raw.size() && raw.compare(at, 7, "HTTP/1.") == 0; ++replies) {
    const auto head_end = raw.find("\r\n\r\n", at);
    if (head_end == std::string::npos) break;
    const std::string head = lower(raw.substr(at, head_end - at));
    const auto length_at = head.find("\r\ncontent-length:");
    if (length_at == std::string::npos) return replies + 1;
    // 17 is the length of "\r\ncontent-length:", and `stoul` skips the space after it. With a head
    // of 100 bytes and a length of 5, the next reply starts at 100 + 4 + 5 = 109. A last body that
    // was cut short still counts as a reply.
    at = head_end + 4 + std::stoul(head.substr(length_at + 17));
  }
  return replies;
}

}  // namespace

// Status and headers are those of the first reply; `body` is everything after its head, later
// replies included. Without a complete head the result stays as constructed. A repeated header
// keeps its last value.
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
    // `getline` splits at "\n" alone, so the "\r" is still at the end of the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto value_at = line.find_first_not_of(' ', colon + 1);
    reply.headers[lower(line.substr(0, colon))] = value_at == std::string::npos ? "" : line.substr(value_at);
  }
  reply.body = raw.substr(head_end + 4);
  reply.replies = replies_in(raw);
  return reply;
}

namespace {

#ifdef _WIN32
constexpr int NO_SIGNAL = 0;  // Windows raises no signal for a closed peer
void close_socket(socket_t fd) { ::closesocket(fd); }
int wait_readable(socket_t fd, int ms) {
  WSAPOLLFD pfd{fd, POLLRDNORM, 0};
  return ::WSAPoll(&pfd, 1, ms);
}
#else
// Writing to a peer that has closed then returns an error instead of raising SIGPIPE, which would
// end the test process.
constexpr int NO_SIGNAL = MSG_NOSIGNAL;
void close_socket(socket_t fd) { ::close(fd); }
int wait_readable(socket_t fd, int ms) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, ms);
}
#endif

socket_t new_socket() {
#ifdef _WIN32
  // Winsock has to be started before the first socket; the static makes that happen once per
  // process.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
#endif
  return ::socket(AF_INET, SOCK_STREAM, 0);
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

PortHolder::PortHolder(int port) : fd_(new_socket()) {
  const sockaddr_in addr = loopback(port);
  // A port in use makes `bind` or `listen` fail, which is no error here: callers ask `held()`.
  held_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
}

PortHolder::~PortHolder() { close_socket(fd_); }

Connection::Connection(int port) {
  fd_ = new_socket();
  const sockaddr_in addr = loopback(port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed by hand.
    close_socket(fd_);
    throw std::runtime_error("connect failed");
  }
}

Connection::~Connection() { close_socket(fd_); }

void Connection::send(const std::string& bytes) {
  ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), NO_SIGNAL);
}

namespace {

// True when `raw` holds `count` whole replies (each as long as its Content-Length says) and
// the last one keeps the connection open.
bool whole_and_kept(const std::string& raw, int count) {
  std::size_t at = 0;
  bool kept = false;
  for (int i = 0; i < count; ++i) {
    const auto head_end = raw.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return false;
    // Only this reply's head is parsed; its length then moves `at` to the next one.
    const HttpReply reply = parse_reply(raw.substr(at, head_end + 4 - at));
    const std::string length = reply.header("content-length");
    at = head_end + 4 + (length.empty() ? 0 : std::stoul(length));
    if (raw.size() < at) return false;
    // The last round decides. A final reply that does not offer to keep the connection gives false
    // even when whole, so `read_reply` goes on until it sees the close.
    kept = !reply.header("keep-alive").empty();
  }
  return kept;
}

}  // namespace

HttpReply Connection::read_reply(double seconds, int replies) {
  std::string raw;
  bool closed = false;
  char buf[65536];
  while (!whole_and_kept(raw, replies)) {
    // The limit applies to each wait, not to the whole reply. Running out of time leaves `closed`
    // false, unlike the end of the stream or an error below.
    if (wait_readable(fd_, static_cast<int>(seconds * 1000)) <= 0) break;
    const auto n = ::recv(fd_, buf, sizeof buf, 0);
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

std::string machine_address() {
  // The fallback when no other address is found. The Host test only puts it into a header, so it
  // need not be reachable.
  std::string found = "192.0.2.10";
#ifndef _WIN32
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before its family is
    // read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) {
      found = text;
      break;
    }
  }
  freeifaddrs(list);
#endif
  return found;
}

// Builds app/<program> with an empty app/_internal/web under the temporary home; the caller fills
// in the page files. The folders come first because the links are placed into them.
PrivateInstall::PrivateInstall(const TempHome& home) {
  const fs::path app = home.root / "app";
  exe = app / fs::path(DABORI_EXE).filename();
  web = app / "_internal" / "web";
  fs::create_directories(web);
  const auto place = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);  // the running program then names our folder
    // A hard link cannot cross file systems, so the file is copied then. A copy that fails throws
    // and ends the setup.
    if (ec) fs::copy_file(from, to);
  };
  place(DABORI_EXE, exe);
#ifndef _WIN32
  // The supervisor of the engines and tool queries, which an installation has beside it.
  const fs::path supervisor = fs::path("_internal") / "dabori-supervisor";
  place(fs::path(DABORI_EXE).parent_path() / supervisor, app / supervisor);
#endif
}

}  // namespace dabori::test
