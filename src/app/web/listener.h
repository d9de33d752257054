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
#include <optional>
#include <vector>

#include "app/web/net.h"
#include "app/web/request_head.h"

namespace dabori {

// The most connections held at once; fewer when the descriptor limit leaves less room.
inline constexpr std::size_t MAX_CONNECTIONS = 512;
inline constexpr std::chrono::seconds REQUEST_DEADLINE{10};
// The bytes all request bodies together may hold; a body past it is refused (503) before
// it is read. Flooding connections so cannot pin the memory.
inline constexpr std::size_t MAX_HELD_BODIES = 32u << 20;

// The connection cap under a descriptor limit: room is kept for the files, pipes and
// children the program opens beside its connections. No limit: MAX_CONNECTIONS.
std::size_t connection_cap(std::optional<std::size_t> descriptor_limit);

// What all connections hold together; shared by the listener and the connections, which
// end on worker threads.
struct ConnectionTally {
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> body_bytes{0};
  std::atomic<bool> large_body_freed{false};  // the allocator may give memory back
};

// One accepted connection with the bytes of its request; closed when the last owner lets
// go of it.
class Connection {
 public:
  // How the request came in, as the server is to answer it.
  enum class Verdict { whole, foreign, too_large, too_slow, refused };

  Connection(net::Socket socket, int peer_port, std::size_t max_body, std::shared_ptr<ConnectionTally> tally);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  net::Socket socket() const { return socket_; }
  int peer_port() const { return peer_port_; }
  std::chrono::steady_clock::time_point accepted() const { return accepted_; }

  Verdict verdict() const { return verdict_; }
  // The first refusal stands: a client of another user stays refused whatever follows.
  void refuse(Verdict why) {
    if (verdict_ == Verdict::whole) verdict_ = why;
  }

  // Counts the body that the head announced against MAX_HELD_BODIES, once; false, and
  // nothing counted, when it does not fit.
  bool hold_body();
  bool holds_body() const { return held_ > 0; }

  RequestReader reader;

 private:
  net::Socket socket_;
  int peer_port_;
  std::chrono::steady_clock::time_point accepted_;
  std::shared_ptr<ConnectionTally> tally_;
  std::size_t held_ = 0;
  Verdict verdict_ = Verdict::whole;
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
