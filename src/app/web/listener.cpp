#include "app/web/listener.h"

#include <algorithm>
#include <thread>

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

int wait_ms(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms + 1, 0, LONGEST_WAIT.count()));
}

}  // namespace

Connection::Connection(net::Socket socket, int peer_port, std::size_t max_body,
                       std::shared_ptr<std::atomic<std::size_t>> open)
    : reader(max_body), socket_(socket), peer_port_(peer_port), accepted_(Clock::now()), open_(std::move(open)) {
  ++*open_;
}

Connection::~Connection() {
  net::close_socket(socket_);
  --*open_;
}

struct Listener::Loop {
  Loop(net::Socket s, std::size_t body, Handler h) : listening(s), max_body(body), handler(std::move(h)) {}

  const net::Socket listening;
  const std::size_t max_body;
  const Handler handler;
  std::atomic<bool> stopping{false};
  const std::shared_ptr<std::atomic<std::size_t>> open = std::make_shared<std::atomic<std::size_t>>(0);
  std::vector<std::shared_ptr<Connection>> arriving;  // oldest first; the loop's thread only
  Clock::time_point accept_again{};                   // after the descriptors ran out

  void run() {
    std::vector<pollfd> fds;
    while (!stopping) {
      const Clock::time_point now = Clock::now();
      end_late_arrivals(now);
      const bool accepting = now >= accept_again && (*open < MAX_CONNECTIONS || oldest_evictable(now));
      fds.clear();
      fds.push_back(pollfd{listening, static_cast<short>(accepting ? POLLIN : 0), 0});
      for (const auto& c : arriving) fds.push_back(pollfd{c->socket(), POLLIN, 0});
      if (net::wait_for(fds.data(), fds.size(), wait_ms(next_event(now) - now)) < 0) {
        std::this_thread::sleep_for(LONGEST_WAIT);
        continue;
      }
      read_arrivals(fds);
      if (fds.front().revents & POLLIN) accept_waiting();
    }
    net::close_socket(listening);
    arriving.clear();
  }

  bool oldest_evictable(Clock::time_point now) const {
    return !arriving.empty() && now - arriving.front()->accepted() >= EVICTABLE_AFTER;
  }

  // The moment the loop must look again without any socket being ready.
  Clock::time_point next_event(Clock::time_point now) const {
    Clock::time_point next = now + LONGEST_WAIT;
    if (!arriving.empty()) {
      next = std::min(next, arriving.front()->accepted() + REQUEST_DEADLINE);
      if (*open >= MAX_CONNECTIONS) next = std::min(next, arriving.front()->accepted() + EVICTABLE_AFTER);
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
    while (!arriving.empty() && now - arriving.front()->accepted() >= REQUEST_DEADLINE) {
      std::shared_ptr<Connection> late = std::move(arriving.front());
      arriving.erase(arriving.begin());
      late->verdict = Connection::Verdict::too_slow;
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
      while (status == RequestReader::Status::more && (got = net::receive_some(c->socket(), buf, sizeof buf)) > 0) {
        status = c->reader.take(std::string_view(buf, static_cast<std::size_t>(got)));
      }
      if (status == RequestReader::Status::complete) {
        hand_on(std::move(c));
      } else if (status == RequestReader::Status::too_large) {
        c->verdict = Connection::Verdict::too_large;
        hand_on(std::move(c));
      } else if (got == -1) {
        still.push_back(std::move(c));
      }  // else the peer went away or the socket failed: it closes unanswered
    }
    arriving = std::move(still);
  }

  void evict_oldest() {
    if (!arriving.empty()) arriving.erase(arriving.begin());
  }

  void accept_waiting() {
    for (int round = 0; round < ACCEPTS_PER_ROUND && !stopping; ++round) {
      const Clock::time_point now = Clock::now();
      if (*open >= MAX_CONNECTIONS) {
        if (!oldest_evictable(now)) return;
        evict_oldest();
      }
      net::Socket s = net::NO_SOCKET;
      int peer_port = 0;
      switch (net::accept_one(listening, s, peer_port)) {
        case net::Accepted::connection:
          arriving.push_back(std::make_shared<Connection>(s, peer_port, max_body, open));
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

void Listener::stop() { loop_->stopping = true; }

}  // namespace dabori
