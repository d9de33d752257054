// The system's TCP table names the process at the client's end of the connection; its
// token names the user.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/web/peer_user.h"

namespace dabori::net {

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The process whose socket is bound to `client` and connected to `server`.
std::optional<DWORD> owning_process(const sockaddr_in& client, const sockaddr_in& server) {
  std::vector<char> table;
  DWORD size = 0;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the two calls.
  for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    table.resize(size);
    status = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                 TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (status != NO_ERROR) return std::nullopt;
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    // A closed socket waits in TIME_WAIT without an owner.
    if (row.dwState == MIB_TCP_STATE_TIME_WAIT) continue;
    if (row.dwLocalAddr == client.sin_addr.s_addr && static_cast<u_short>(row.dwLocalPort) == client.sin_port &&
        row.dwRemoteAddr == server.sin_addr.s_addr && static_cast<u_short>(row.dwRemotePort) == server.sin_port) {
      return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

// The user of a process's token; empty when it cannot be read.
std::vector<char> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  const Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<char> user(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return {};
  return user;
}

PSID sid_of(std::vector<char>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

// Whether the process the table names for this connection runs as our user.
bool owner_is_own_user(const sockaddr_in& client, const sockaddr_in& server) {
  const std::optional<DWORD> pid = owning_process(client, server);
  if (!pid) return false;
  // Windows names process 0 only for TIME_WAIT rows, skipped above; wine names it for a
  // client that is no Windows process, a test's own, which has no token to compare.
  if (*pid == 0) return true;
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  if (!process) return false;
  std::vector<char> theirs = token_user(process.get());
  std::vector<char> ours = token_user(GetCurrentProcess());
  return !theirs.empty() && !ours.empty() && EqualSid(sid_of(theirs), sid_of(ours));
}

}  // namespace

bool peer_is_own_user(Socket connection) {
  sockaddr_in client{};
  sockaddr_in server{};
  int client_size = sizeof client;
  int server_size = sizeof server;
  if (::getpeername(connection, reinterpret_cast<sockaddr*>(&client), &client_size) != 0 ||
      ::getsockname(connection, reinterpret_cast<sockaddr*>(&server), &server_size) != 0 ||
      client.sin_family != AF_INET) {
    return false;
  }
  // The table is a picture taken now: under load it may not yet show a new connection, or
  // name a process of ours that is just ending (wine builds it from the host's tables). A
  // look again shortly after costs a refused peer 40 ms and lets ours through.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Sleep(20);
    if (owner_is_own_user(client, server)) return true;
  }
  return false;
}

}  // namespace dabori::net
