// Who is at the other end of a loopback connection. Every user of the machine can reach
// the loopback server; only processes of the program's own user may use it.
#pragma once

#include "app/web/net.h"

namespace dabori::net {

// True when the client's end of the accepted connection belongs to the user this program
// runs as (on POSIX also to the superuser); false too when its owner cannot be told.
bool peer_is_own_user(Socket connection);

}  // namespace dabori::net
