#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "platform/crypto.h"

namespace dabori {

// The kernel's generator itself, which OpenSSL's seeds from too: taking it straight spares a
// start-up the initialisation of all of libcrypto.
void random_bytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

}  // namespace dabori
