#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

#include "platform/crypto.h"

namespace dabori {

void random_bytes(unsigned char* out, std::size_t n) {
  if (n > INT_MAX || RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes failed");
}

}  // namespace dabori
