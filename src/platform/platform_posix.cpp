#include <iconv.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/platform.h"

namespace dabori {

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() / "dabori" : p;
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

bool legacy_to_utf8(std::string_view bytes, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", "CP949");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
  std::string result(bytes.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* dst = result.data();
  std::size_t out_left = result.size();
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<std::size_t>(-1)) return false;
  }
  if (iconv(cd, nullptr, nullptr, &dst, &out_left) == static_cast<std::size_t>(-1)) return false;
  result.resize(result.size() - out_left);
  out = std::move(result);
  return true;
}

void tune_allocator() {
#ifdef __GLIBC__
  // Free memory at the top of a heap stays up to this much; larger blocks than the
  // mapping threshold still get their own mapping, returned when freed. Fixed values
  // also stop glibc from moving the thresholds by itself.
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // The number of heaps stays glibc's own: capped, the request threads queue on the
  // heaps' locks.
#endif
}

void return_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void end_process(int code) { std::_Exit(code); }

}  // namespace dabori
