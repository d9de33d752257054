// A bound test server's loop on a thread of its own.
#pragma once

#include <thread>

namespace httplib {
class Server;
}

namespace dabori::test {

// Starts server.listen_after_bind() on a new thread and returns it once the loop runs:
// stop() is lost on a server that has not entered its loop yet, and the join would hang.
std::thread serve_in_background(httplib::Server& server);

}  // namespace dabori::test
