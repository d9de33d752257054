/*
 * Runs a bound test server's loop on a new thread and polls every 5 ms until it is running, giving
 * up with an exception after 30 seconds.
 */
#include "support/background_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace dabori::test {

std::thread serve_in_background(httplib::Server& server) {
  std::thread serving([&server] { server.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      server.stop();
      // Destroying a thread that is still joinable would terminate the program.
      serving.detach();
      throw std::runtime_error("the test server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return serving;
}

}  // namespace dabori::test
