#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

#include "base/fileio.h"

namespace dabori {

namespace {

constexpr std::string_view TEMP_MARK = ".tmp";
constexpr auto STALE_AFTER = std::chrono::minutes(1);
constexpr auto REPLACE_PATIENCE = std::chrono::seconds(2);
constexpr auto REPLACE_PAUSE = std::chrono::milliseconds(5);

bool is_digit_run(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "NAME.tmpTAG_COUNT", as write_file_whole names its temporary files.
bool is_temporary_name(std::string_view name) {
  const auto mark = name.rfind(TEMP_MARK);
  if (mark == std::string_view::npos || mark == 0) return false;
  const std::string_view tail = name.substr(mark + TEMP_MARK.size());
  const auto underscore = tail.find('_');
  return underscore != std::string_view::npos && is_digit_run(tail.substr(0, underscore)) &&
         is_digit_run(tail.substr(underscore + 1));
}

}  // namespace

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Read straight into the string: one read for a file as large as it said (the byte over
  // finds its end), more when it grew meanwhile.
  std::error_code size_error;
  const auto size = fs::file_size(path, size_error);
  std::size_t want = size_error ? 65536 : static_cast<std::size_t>(size) + 1;
  std::string bytes;
  std::size_t got = 0;
  for (;;) {
    bytes.resize(got + want);
    in.read(bytes.data() + got, static_cast<std::streamsize>(want));
    got += static_cast<std::size_t>(in.gcount());
    if (!in) break;
    want = 65536;
  }
  if (in.bad()) return std::nullopt;  // a read error, not the end of the file
  bytes.resize(got);
  return bytes;
}

bool write_file_whole(const fs::path& path, std::string_view bytes) {
  // Unique per process and per call, so two writers never share a temporary file.
  static const unsigned process_tag = std::random_device{}();
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  tmp += std::string(TEMP_MARK) + std::to_string(process_tag) + "_" + std::to_string(counter++);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  replace_file(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

void replace_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
  const auto give_up = std::chrono::steady_clock::now() + REPLACE_PATIENCE;
  for (;;) {
    fs::rename(from, to, ec);
    // A sharing violation or a pending delete reads as a refusal or as an I/O error.
    const bool may_pass = ec == std::errc::permission_denied || ec == std::errc::io_error;
    if (!ec || !may_pass || std::chrono::steady_clock::now() >= give_up) return;
    std::this_thread::sleep_for(REPLACE_PAUSE);
  }
}

void replace_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  replace_file(from, to, ec);
  if (ec) throw fs::filesystem_error("cannot replace", from, to, ec);
}

void remove_stale_files(const fs::path& folder, const std::function<bool(std::string_view name)>& is_leftover) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!is_leftover(to_utf8(it->path().filename())) || !it->is_regular_file(entry_ec)) continue;
    const auto written = it->last_write_time(entry_ec);
    if (!entry_ec && now - written >= STALE_AFTER) fs::remove(it->path(), entry_ec);
  }
}

void remove_stale_temporaries(const fs::path& folder) { remove_stale_files(folder, is_temporary_name); }

}  // namespace dabori
