// SHA-256 of bytes that arrive in pieces.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace dabori {

// Bytes as lower-case hexadecimal digits, two per byte.
inline std::string hex_lower(const unsigned char* bytes, std::size_t n) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += HEX[bytes[i] >> 4];
    out += HEX[bytes[i] & 15];
  }
  return out;
}

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; call once, after the last update.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dabori
