#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

#include "platform/crypto.h"

namespace dabori {

namespace {

constexpr ULONG SHA256_SIZE = 32;

void check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error(std::string(what) + " failed");
}

// Opened once and kept for the life of the process; a provider handle serves every thread.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    check(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0), "BCryptOpenAlgorithmProvider");
    return opened;
  }();
  return provider;
}

}  // namespace

void random_bytes(unsigned char* out, std::size_t n) {
  if (n > ULONG_MAX) throw std::runtime_error("BCryptGenRandom failed");
  check(BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG), "BCryptGenRandom");
}

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  check(BCryptCreateHash(sha256_provider(), &state_->hash, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  // BCrypt takes at most ULONG bytes at a time.
  while (!bytes.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    check(BCryptHashData(state_->hash, data, n, 0), "BCryptHashData");
    bytes.remove_prefix(n);
  }
}

std::string Sha256::hex_digest() {
  unsigned char digest[SHA256_SIZE];
  check(BCryptFinishHash(state_->hash, digest, SHA256_SIZE, 0), "BCryptFinishHash");
  return hex_of(digest, SHA256_SIZE);
}

}  // namespace dabori
