/*
 * Computes the digest with Windows CNG: the constructor opens the algorithm and a hash on it,
 * update feeds that hash and hex_digest finishes it. A negative status from these calls becomes
 * std::runtime_error.
 */
#include <stdexcept>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>

#include "platform/sha256.h"

namespace dabori {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    // The hash goes before the provider it was made from; either is null when the constructor
    // stopped before making it.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
      BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

// Defaulted here because unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  // BCryptHashData takes at most 4 GiB at once; chunks are far smaller.
  auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
  if (BCryptHashData(state_->hash, data, static_cast<ULONG>(bytes.size()), 0) < 0) {
    throw std::runtime_error("SHA-256 failed");
  }
}

std::string Sha256::hex_digest() {
  unsigned char digest[32];
  if (BCryptFinishHash(state_->hash, digest, sizeof digest, 0) < 0) throw std::runtime_error("SHA-256 failed");
  return hex_of(digest, sizeof digest);
}

}  // namespace dabori
