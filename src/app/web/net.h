// The few socket calls the server's listener makes, over the platform's sockets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace dabori::net {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket NO_SOCKET = INVALID_SOCKET;
#else
using Socket = int;
inline constexpr Socket NO_SOCKET = -1;
#endif

// A non-blocking socket listening on host:port with the system's longest queue, or
// NO_SOCKET. A port that another program listens on counts as taken.
Socket listen_on(const std::string& host, int port);

enum class Accepted { connection, none_waiting, out_of_descriptors, failed };
// One waiting connection, non-blocking, with the peer's port.
Accepted accept_one(Socket listener, Socket& connection, int& peer_port);

// Bytes received (> 0), 0 when the peer closed, -1 when nothing waits, -2 on a failure.
long receive_some(Socket s, char* buf, std::size_t n);
// Bytes sent (>= 0), -1 when the buffer is full, -2 on a failure.
long send_some(Socket s, const char* buf, std::size_t n);

// poll() over the sockets; the number ready, 0 on time-out, < 0 on a failure.
int wait_for(pollfd* fds, std::size_t count, int timeout_ms);

// The process's limit of open descriptors, or nothing where sockets have none (Windows).
std::optional<std::size_t> descriptor_limit();

// A socket that wakes a wait_for() over it from another thread: wake_up() makes it
// readable until drain(). NO_SOCKET when none can be had; the calls then do nothing.
Socket wake_socket();

// Sends no more, so the peer sees the reply end, then closes.
void close_socket(Socket s);

inline void wake_up(Socket wake) {
  if (wake != NO_SOCKET) send_some(wake, "!", 1);
}

inline void drain(Socket wake) {
  char buf[64];
  while (wake != NO_SOCKET && receive_some(wake, buf, sizeof buf) > 0) {
  }
}

}  // namespace dabori::net
