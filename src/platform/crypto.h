// Random bytes from the system's own cryptography: BCrypt on Windows, the kernel's getrandom elsewhere.
#pragma once

#include <cstddef>
#include <string>

namespace dabori {

// Fills out with n bytes from the system's cryptographic generator; throws std::runtime_error.
void random_bytes(unsigned char* out, std::size_t n);

// Lower-case hexadecimal digits of bytes, two per byte.
std::string hex_of(const unsigned char* bytes, std::size_t n);

}  // namespace dabori
