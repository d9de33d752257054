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
// A connection kept open after a reply waits this long for its next request, then closes;
// it serves at most this many requests.
inline constexpr std::chrono::seconds KEEP_ALIVE_IDLE = REQUEST_DEADLINE;
inline constexpr std::size_t KEEP_ALIVE_REQUESTS = 1000;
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
  // When the connection began to wait for its request: accepted, or its last reply sent.
  std::chrono::steady_clock::time_point waiting_since() const { return waiting_since_; }

  // Whether the connection may stay open after this request's reply.
  bool may_stay_open() const;
  // Ready for the next request of the connection: a new reader with what came of it
  // already, the body's bytes given back, the clock started again.
  void next_request(std::chrono::steady_clock::time_point now);
  // Kept open after a reply and nothing of the next request came yet: it may close
  // without a word.
  bool idle() const { return requests_ > 0 && reader.bytes().empty(); }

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
  void release_body();

  net::Socket socket_;
  int peer_port_;
  std::chrono::steady_clock::time_point waiting_since_;
  std::shared_ptr<ConnectionTally> tally_;
  std::size_t held_ = 0;
  std::size_t requests_ = 0;  // answered before the one it waits for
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
  // Takes back an answered connection to wait for its next request; from any thread.
  void keep(std::shared_ptr<Connection> c);

 private:
  struct Loop;
  std::shared_ptr<Loop> loop_;  // shared with the listener's thread
};

}  // namespace dabori
