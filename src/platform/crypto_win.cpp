/*
 * Fills a buffer from the system-preferred generator, turning any failure status into an
 * exception.
 */
#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "platform/crypto.h"

namespace dabori {

namespace {

void check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error(std::string(what) + " failed");
}

}  // namespace

void random_bytes(unsigned char* out, std::size_t n) {
  // ULONG has 32 bits, size_t may have 64: the cast below would cut a larger n short and leave the
  // buffer's end unfilled.
  if (n > ULONG_MAX) throw std::runtime_error("BCryptGenRandom failed");
  check(BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG), "BCryptGenRandom");
}

}  // namespace dabori
