// The kernel's socket table, asked through sock_diag for the one socket at the client's
// end of the connection: the exact lookup costs the same however many sockets are open.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "app/web/peer_user.h"
#include "platform/unique_fd.h"

namespace dabori::net {

namespace {

struct Request {
  nlmsghdr head;
  inet_diag_req_v2 body;
};

// The table's entry for the socket bound to `client` and connected to `server`.
Request lookup_of(const sockaddr_in& client, const sockaddr_in& server) {
  Request r{};
  r.head.nlmsg_len = sizeof r;
  r.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  r.head.nlmsg_flags = NLM_F_REQUEST;
  r.body.sdiag_family = AF_INET;
  r.body.sdiag_protocol = IPPROTO_TCP;
  r.body.idiag_states = ~0u;
  r.body.id.idiag_sport = client.sin_port;
  r.body.id.idiag_dport = server.sin_port;
  std::memcpy(r.body.id.idiag_src, &client.sin_addr, sizeof client.sin_addr);
  std::memcpy(r.body.id.idiag_dst, &server.sin_addr, sizeof server.sin_addr);
  r.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return r;
}

std::optional<uid_t> owner_of(const sockaddr_in& client, const sockaddr_in& server) {
  const UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return std::nullopt;
  Request request = lookup_of(client, server);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof request)) {
    return std::nullopt;
  }
  // The kernel answers within the send: nothing to wait for.
  alignas(nlmsghdr) char reply[8192];
  const ssize_t got = ::recv(diag.get(), reply, sizeof reply, MSG_DONTWAIT);
  const auto* head = reinterpret_cast<const nlmsghdr*>(reply);
  if (got < 0 || !NLMSG_OK(head, static_cast<unsigned>(got)) || head->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::nullopt;
  }
  const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
  // A socket its program has closed is listed in TIME_WAIT with the owner 0 (root),
  // whoever opened it: no owner can be told.
  if (entry->idiag_state == TCP_TIME_WAIT) return std::nullopt;
  return entry->idiag_uid;
}

}  // namespace

bool peer_is_own_user(Socket connection) {
  sockaddr_in client{};
  sockaddr_in server{};
  socklen_t client_size = sizeof client;
  socklen_t server_size = sizeof server;
  if (::getpeername(connection, reinterpret_cast<sockaddr*>(&client), &client_size) != 0 ||
      ::getsockname(connection, reinterpret_cast<sockaddr*>(&server), &server_size) != 0 ||
      client.sin_family != AF_INET || server.sin_family != AF_INET) {
    return false;
  }
  const std::optional<uid_t> owner = owner_of(client, server);
  // The superuser reaches all of the program's files and memory anyway.
  return owner && (*owner == ::geteuid() || *owner == 0);
}

}  // namespace dabori::net
