#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "app/web/net.h"

namespace dabori::net {

namespace {

void make_nonblocking(Socket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL, 0) | O_NONBLOCK); }

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }



}  // namespace

Socket listen_on(const std::string& host, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return NO_SOCKET;
  const Socket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return NO_SOCKET;
  // SO_REUSEADDR lets a restart bind over connections still in TIME_WAIT; without
  // SO_REUSEPORT a port that another program listens on stays taken.
  int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, SOMAXCONN) != 0) {
    ::close(s);
    return NO_SOCKET;
  }
  make_nonblocking(s);
  return s;
}

Accepted accept_one(Socket listener, Socket& connection, int& peer_port) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  connection = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (connection >= 0) {
    peer_port = ntohs(peer.sin_port);
    // A reply goes out in two writes, head and body: without this the body of a small one
    // waits for the client's delayed acknowledgement of the head, some 40 ms.
    int yes = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return Accepted::connection;
  }
  if (would_block() || errno == EINTR || errno == ECONNABORTED) return Accepted::none_waiting;
  if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return Accepted::out_of_descriptors;
  return Accepted::failed;
}

long receive_some(Socket s, char* buf, std::size_t n) {
  const ssize_t got = ::recv(s, buf, n, 0);
  if (got >= 0) return got;
  return would_block() || errno == EINTR ? -1 : -2;
}

long send_some(Socket s, const char* buf, std::size_t n) {
  const ssize_t sent = ::send(s, buf, n, MSG_NOSIGNAL);
  if (sent >= 0) return sent;
  return would_block() || errno == EINTR ? -1 : -2;
}

int wait_for(pollfd* fds, std::size_t count, int timeout_ms) {
  const int ready = ::poll(fds, count, timeout_ms);
  return ready < 0 && errno == EINTR ? 0 : ready;
}

std::optional<std::size_t> descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// A datagram socket on the loopback address connected to itself: it hears only its own
// datagrams, and the platform's poll takes it.
Socket wake_socket() {
  const Socket s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s == NO_SOCKET) return NO_SOCKET;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) != 0 ||
      ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close_socket(s);
    return NO_SOCKET;
  }
  make_nonblocking(s);
  return s;
}

void close_socket(Socket s) {
  ::shutdown(s, SHUT_WR);
  ::close(s);
}

}  // namespace dabori::net
