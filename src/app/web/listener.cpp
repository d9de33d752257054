#include "app/web/listener.h"

#include <algorithm>
#include <thread>

#include "app/web/peer_user.h"
#include "platform/platform.h"

namespace dabori {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A connection still arriving may be closed for a new one once it is this old; younger
// ones are given the chance to send what is surely on its way.
constexpr milliseconds EVICTABLE_AFTER{1000};
constexpr milliseconds LONGEST_WAIT{100};
constexpr milliseconds DESCRIPTOR_BACKOFF{50};
constexpr int ACCEPTS_PER_ROUND = 64;
constexpr std::size_t MIN_CONNECTIONS = 16;
constexpr std::size_t DESCRIPTORS_KEPT = 128;
// A body this large had a block of its own; freeing it leaves a hole the allocator keeps.
constexpr std::size_t LARGE_BODY = 256u << 10;
constexpr milliseconds MEMORY_RETURN_INTERVAL{1000};

int wait_ms(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms + 1, 0, LONGEST_WAIT.count()));
}

}  // namespace

std::size_t connection_cap(std::optional<std::size_t> descriptor_limit) {
  if (!descriptor_limit) return MAX_CONNECTIONS;
  const std::size_t kept = std::max(DESCRIPTORS_KEPT, *descriptor_limit / 4);
  const std::size_t room = *descriptor_limit > kept ? *descriptor_limit - kept : 0;
  return std::clamp(room, MIN_CONNECTIONS, MAX_CONNECTIONS);
}

Connection::Connection(net::Socket socket, int peer_port, std::size_t max_body, std::shared_ptr<ConnectionTally> tally)
    : reader(max_body), socket_(socket), peer_port_(peer_port), waiting_since_(Clock::now()), tally_(std::move(tally)) {
  ++tally_->open;
}

Connection::~Connection() {
  net::close_socket(socket_);
  release_body();
  --tally_->open;
}

void Connection::release_body() {
  tally_->body_bytes -= held_;
  if (held_ >= LARGE_BODY) tally_->large_body_freed = true;
  held_ = 0;
}

bool Connection::may_stay_open() const {
  return verdict_ == Verdict::whole && reader.framed() && asks_to_stay_open(RawHead(reader.head())) &&
         requests_ + 1 < KEEP_ALIVE_REQUESTS;
}

void Connection::next_request(Clock::time_point now) {
  reader = reader.next();
  release_body();
  ++requests_;
  waiting_since_ = now;
}

bool Connection::hold_body() {
  const std::size_t wanted = reader.body_size();
  if (tally_->body_bytes.fetch_add(wanted) + wanted > MAX_HELD_BODIES) {
    tally_->body_bytes -= wanted;
    return false;
  }
  held_ = wanted;
  return true;
}

struct Listener::Loop {
  Loop(net::Socket s, std::size_t body, Handler h) : listening(s), max_body(body), handler(std::move(h)) {}
  // Only here: a stop may still wake the loop after it ended.
  ~Loop() { net::close_socket(wake); }

  const net::Socket listening;
  const std::size_t max_body;
  const Handler handler;
  std::atomic<bool> stopping{false};
  const std::size_t cap = connection_cap(net::descriptor_limit());
  const std::shared_ptr<ConnectionTally> tally = std::make_shared<ConnectionTally>();
  std::vector<std::shared_ptr<Connection>> arriving;  // oldest first; the loop's thread only
  // Answered connections handed back by the workers, and the socket that wakes the loop
  // for them.
  std::mutex kept_mutex;
  std::vector<std::shared_ptr<Connection>> kept;
  const net::Socket wake = net::wake_socket();
  Clock::time_point accept_again{};                   // after the descriptors ran out
  Clock::time_point return_memory_again{};

  bool full() const { return tally->open >= cap; }

  void run() {
    std::vector<pollfd> fds;
    while (!stopping) {
      const Clock::time_point now = Clock::now();
      end_late_arrivals(now);
      give_memory_back(now);
      const bool accepting = now >= accept_again && (!full() || oldest_evictable(now));
      fds.clear();
      fds.push_back(pollfd{listening, static_cast<short>(accepting ? POLLIN : 0), 0});
      for (const auto& c : arriving) fds.push_back(pollfd{c->socket(), POLLIN, 0});
      if (wake != net::NO_SOCKET) fds.push_back(pollfd{wake, POLLIN, 0});
      if (net::wait_for(fds.data(), fds.size(), wait_ms(next_event(now) - now)) < 0) {
        std::this_thread::sleep_for(LONGEST_WAIT);
        continue;
      }
      read_arrivals(fds);
      if (wake != net::NO_SOCKET && fds.back().revents != 0) net::drain(wake);
      // Each round, woken or not: the wake only cuts the wait short.
      take_kept();
      if (fds.front().revents & POLLIN) accept_waiting();
    }
    net::close_socket(listening);
    arriving.clear();
    std::lock_guard<std::mutex> guard(kept_mutex);
    kept.clear();
  }

  void keep(std::shared_ptr<Connection> c) {
    {
      std::lock_guard<std::mutex> guard(kept_mutex);
      if (stopping) return;
      kept.push_back(std::move(c));
    }
    net::wake_up(wake);
  }

  // The connections handed back wait for their next request; one that came along with the
  // last is handed on at once.
  void take_kept() {
    std::vector<std::shared_ptr<Connection>> taken;
    {
      std::lock_guard<std::mutex> guard(kept_mutex);
      taken.swap(kept);
    }
    const Clock::time_point now = Clock::now();
    for (auto& c : taken) {
      c->next_request(now);
      switch (c->reader.status()) {
        case RequestReader::Status::more: arriving.push_back(std::move(c)); break;
        case RequestReader::Status::complete: hand_on(std::move(c)); break;
        case RequestReader::Status::too_large:
          c->refuse(Connection::Verdict::too_large);
          hand_on(std::move(c));
          break;
      }
    }
  }

  bool oldest_evictable(Clock::time_point now) const {
    return !arriving.empty() && now - arriving.front()->waiting_since() >= EVICTABLE_AFTER;
  }

  // The moment the loop must look again without any socket being ready.
  Clock::time_point next_event(Clock::time_point now) const {
    Clock::time_point next = now + LONGEST_WAIT;
    if (!arriving.empty()) {
      next = std::min(next, arriving.front()->waiting_since() + REQUEST_DEADLINE);
      if (full()) next = std::min(next, arriving.front()->waiting_since() + EVICTABLE_AFTER);
    }
    return std::max(next, accept_again);
  }

  void hand_on(std::shared_ptr<Connection> c) {
    try {
      handler(std::move(c));
    } catch (...) {
      // The connection closes unanswered; the loop goes on.
    }
  }

  void end_late_arrivals(Clock::time_point now) {
    while (!arriving.empty() && now - arriving.front()->waiting_since() >= REQUEST_DEADLINE) {
      std::shared_ptr<Connection> late = std::move(arriving.front());
      arriving.erase(arriving.begin());
      if (late->idle()) continue;  // a kept connection that was not used again closes
      late->refuse(Connection::Verdict::too_slow);
      hand_on(std::move(late));
    }
  }

  // fds[0] is the listening socket; fds[1 + i] is arriving[i].
  void read_arrivals(const std::vector<pollfd>& fds) {
    std::vector<std::shared_ptr<Connection>> still;
    still.reserve(arriving.size());
    char buf[16384];
    for (std::size_t i = 0; i < arriving.size(); ++i) {
      std::shared_ptr<Connection>& c = arriving[i];
      if (fds[i + 1].revents == 0) {
        still.push_back(std::move(c));
        continue;
      }
      long got = -1;
      RequestReader::Status status = c->reader.status();
      bool held = true;
      while (status == RequestReader::Status::more && (got = net::receive_some(c->socket(), buf, sizeof buf)) > 0) {
        status = c->reader.take(std::string_view(buf, static_cast<std::size_t>(got)));
        if (c->reader.body_size() > 0 && !c->holds_body() && !(held = c->hold_body())) break;
      }
      if (!held) {
        c->refuse(Connection::Verdict::refused);
        hand_on(std::move(c));
      } else if (status == RequestReader::Status::complete) {
        hand_on(std::move(c));
      } else if (status == RequestReader::Status::too_large) {
        c->refuse(Connection::Verdict::too_large);
        hand_on(std::move(c));
      } else if (got == -1) {
        still.push_back(std::move(c));
      }  // else the peer went away or the socket failed: it closes unanswered
    }
    arriving = std::move(still);
  }

  // Blocks of large bodies that ended are given back to the system, at most once a second.
  void give_memory_back(Clock::time_point now) {
    if (now < return_memory_again || !tally->large_body_freed.exchange(false)) return;
    return_free_memory();
    return_memory_again = now + MEMORY_RETURN_INTERVAL;
  }

  void evict_oldest() {
    if (!arriving.empty()) arriving.erase(arriving.begin());
  }

  void accept_waiting() {
    for (int round = 0; round < ACCEPTS_PER_ROUND && !stopping; ++round) {
      const Clock::time_point now = Clock::now();
      if (full()) {
        if (!oldest_evictable(now)) return;
        evict_oldest();
      }
      net::Socket s = net::NO_SOCKET;
      int peer_port = 0;
      switch (net::accept_one(listening, s, peer_port)) {
        case net::Accepted::connection:
          arriving.push_back(std::make_shared<Connection>(s, peer_port, max_body, tally));
          // Asked at once: a client that has closed its end can no longer be told.
          if (!net::peer_is_own_user(s)) arriving.back()->refuse(Connection::Verdict::foreign);
          break;
        case net::Accepted::out_of_descriptors:
          evict_oldest();
          accept_again = now + DESCRIPTOR_BACKOFF;
          return;
        case net::Accepted::none_waiting:
        case net::Accepted::failed:
          return;
      }
    }
  }
};

Listener::Listener(net::Socket listening, std::size_t max_body, Handler handler)
    : loop_(std::make_shared<Loop>(listening, max_body, std::move(handler))) {}

Listener::~Listener() { stop(); }

void Listener::start() {
  std::thread([loop = loop_] { loop->run(); }).detach();
}

void Listener::stop() {
  loop_->stopping = true;
  net::wake_up(loop_->wake);
}

void Listener::keep(std::shared_ptr<Connection> c) { loop_->keep(std::move(c)); }

}  // namespace dabori
