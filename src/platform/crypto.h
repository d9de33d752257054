// Random bytes and SHA-256 from the system's own cryptography: BCrypt on Windows, OpenSSL
// elsewhere.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace dabori {

// Fills out with n bytes from the system's cryptographic generator; throws std::runtime_error.
void random_bytes(unsigned char* out, std::size_t n);

// A SHA-256 digest fed in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far, as 64 lower-case hexadecimal digits; ends the digest.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hexadecimal digits of bytes, two per byte.
std::string hex_of(const unsigned char* bytes, std::size_t n);

}  // namespace dabori
