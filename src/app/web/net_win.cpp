#include <ws2tcpip.h>

#include "app/web/net.h"

namespace dabori::net {

namespace {

void make_nonblocking(Socket s) {
  u_long yes = 1;
  ::ioctlsocket(s, FIONBIO, &yes);
}

bool would_block() {
  const int err = ::WSAGetLastError();
  return err == WSAEWOULDBLOCK || err == WSAEINTR;
}



bool started() {
  static const bool ok = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

}  // namespace

Socket listen_on(const std::string& host, int port) {
  if (!started()) return NO_SOCKET;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return NO_SOCKET;
  const Socket s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return NO_SOCKET;
  // Exclusive use: SO_REUSEADDR would let us take a port that another program listens on.
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, SOMAXCONN) != 0) {
    ::closesocket(s);
    return NO_SOCKET;
  }
  make_nonblocking(s);
  return s;
}

Accepted accept_one(Socket listener, Socket& connection, int& peer_port) {
  sockaddr_in peer{};
  int size = sizeof peer;
  connection = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
  if (connection != INVALID_SOCKET) {
    make_nonblocking(connection);
    peer_port = ntohs(peer.sin_port);
    // A reply goes out in two writes, head and body: without this the body of a small one
    // waits for the client's delayed acknowledgement of the head, some 40 ms.
    BOOL yes = TRUE;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
    return Accepted::connection;
  }
  const int err = ::WSAGetLastError();
  if (err == WSAEWOULDBLOCK || err == WSAEINTR || err == WSAECONNRESET) return Accepted::none_waiting;
  if (err == WSAEMFILE || err == WSAENOBUFS) return Accepted::out_of_descriptors;
  return Accepted::failed;
}

long receive_some(Socket s, char* buf, std::size_t n) {
  const int got = ::recv(s, buf, static_cast<int>(n), 0);
  if (got >= 0) return got;
  return would_block() ? -1 : -2;
}

long send_some(Socket s, const char* buf, std::size_t n) {
  const int sent = ::send(s, buf, static_cast<int>(n), 0);
  if (sent >= 0) return sent;
  return would_block() ? -1 : -2;
}

int wait_for(pollfd* fds, std::size_t count, int timeout_ms) {
  return ::WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
}

std::optional<std::size_t> descriptor_limit() { return std::nullopt; }

// A datagram socket on the loopback address connected to itself: it hears only its own
// datagrams, and the platform's poll takes it.
Socket wake_socket() {
  if (!started()) return NO_SOCKET;
  const Socket s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return NO_SOCKET;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof addr;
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
  ::shutdown(s, SD_SEND);
  ::closesocket(s);
}

}  // namespace dabori::net
