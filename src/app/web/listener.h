// The server's front door: one thread accepts every connection and gathers each request
// whole, within one deadline and the head limits, before any worker thread sees it. Slow
// or oversized requests so hold no thread, and past the connection cap the oldest of
// those still arriving makes room.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/web/net.h"
#include "app/web/request_head.h"

namespace dabori {

inline constexpr std::size_t MAX_CONNECTIONS = 512;
inline constexpr std::chrono::seconds REQUEST_DEADLINE{10};

// One accepted connection with the bytes of its request; closed when the last owner lets
// go of it.
class Connection {
 public:
  // How the request came in, as the server is to answer it.
  enum class Verdict { whole, too_large, too_slow, refused };

  Connection(net::Socket socket, int peer_port, std::size_t max_body, std::shared_ptr<std::atomic<std::size_t>> open);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  net::Socket socket() const { return socket_; }
  int peer_port() const { return peer_port_; }
  std::chrono::steady_clock::time_point accepted() const { return accepted_; }

  RequestReader reader;
  Verdict verdict = Verdict::whole;

 private:
  net::Socket socket_;
  int peer_port_;
  std::chrono::steady_clock::time_point accepted_;
  std::shared_ptr<std::atomic<std::size_t>> open_;
};

class Listener {
 public:
  // Receives each gathered request (and each that broke a limit) on the listener's thread.
  using Handler = std::function<void(std::shared_ptr<Connection>)>;

  Listener(net::Socket listening, std::size_t max_body, Handler handler);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Runs the loop on a thread of its own until stop().
  void start();
  void stop();

 private:
  struct Loop;
  std::shared_ptr<Loop> loop_;  // shared with the listener's thread
};

}  // namespace dabori
