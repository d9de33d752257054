/*
 * Feeds the pieces into one OpenSSL digest context, from the constructor through update to
 * hex_digest, and turns a failed call on the way into std::runtime_error.
 */
#include <stdexcept>

#include <openssl/evp.h>

#include "platform/sha256.h"

namespace dabori {

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // state_ is already built when this throws, so its destructor still runs and frees the context.
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
  return hex_of(digest, length);
}

}  // namespace dabori
