// The tools out of a zip archive: only the members wanted, only regular files, within bounds.
#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include <zip.h>

#include "app/maint/maint_internal.h"
#include "base/text.h"

namespace dabori {

namespace {

constexpr std::size_t READ_PIECE = 262144;  // members are streamed, never held whole
constexpr zip_uint32_t UNIX_TYPE_MASK = 0170000;
constexpr zip_uint32_t UNIX_REGULAR = 0100000;

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// After the last slash or backslash, lower-cased: the folders inside the archive do not matter.
std::string member_base_name(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  return ascii_lower(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// A member made on a Unix system says its file type; one that is not a plain file (a
// link, a device) would be its target's text, never the program.
bool is_plain_file(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) < 0) {
    throw std::runtime_error(zip_strerror(archive));
  }
  if (system != ZIP_OPSYS_UNIX) return true;
  const zip_uint32_t type = (attributes >> 16) & UNIX_TYPE_MASK;
  return type == 0 || type == UNIX_REGULAR;
}

std::string too_big(const std::string& name, long long limit) {
  return "압축을 풀면 " + name + " 파일이 " + _megabytes(limit) + "MB를 넘어 설치하지 않았습니다.";
}

// Writes one member to target; `budget` is what the archive may still give, and shrinks.
void write_member(zip_t* archive, zip_uint64_t index, const std::string& name, const fs::path& target,
                  const ExtractLimits& limits, long long& budget) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> member(zip_fopen_index(archive, index, 0), zip_fclose);
  if (!member) throw std::runtime_error(zip_strerror(archive));
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  std::vector<char> piece(READ_PIECE);
  long long written = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(member.get(), piece.data(), piece.size());
    if (n < 0) throw std::runtime_error(zip_file_strerror(member.get()));
    if (n == 0) break;
    written += n;
    // Counted as it comes: the sizes an archive states may lie.
    if (written > limits.entry_bytes) throw Failure(too_big(name, limits.entry_bytes));
    if (written > budget) throw Failure("압축을 풀면 모두 " + _megabytes(limits.total_bytes) + "MB를 넘어 설치하지 않았습니다.");
    out.write(piece.data(), static_cast<std::streamsize>(n));
  }
  budget -= written;
  out.close();
  if (!out) throw fs::filesystem_error("cannot write", target, std::make_error_code(std::errc::io_error));
  using fs::perms;
  fs::permissions(target, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                              perms::others_exec);
}

}  // namespace

ExtractLimits _extract_limits(const MaintLimits& limits) {
  return ExtractLimits{limits.entry_bytes, limits.extracted_bytes, limits.archive_entries};
}

std::vector<std::string> _extract_tools(const fs::path& archive_path, NewTools& tools,
                                        const std::vector<std::string>& names, const ExtractLimits& limits) {
  int code = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
      zip_open(to_utf8(archive_path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code), zip_discard);
  if (!archive) throw std::runtime_error(zip_error_text(code));

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count > limits.entries) {
    throw Failure("압축 파일의 항목이 너무 많아(" + std::to_string(count) + "개, 많아야 " +
                  std::to_string(limits.entries) + "개) 설치하지 않았습니다.");
  }
  std::vector<std::string> found;
  long long budget = limits.total_bytes;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.get(), index, 0);
    if (!name) throw std::runtime_error(zip_strerror(archive.get()));
    const std::string_view member_name(name);
    if (member_name.ends_with('/')) continue;  // a directory
    const auto wanted = std::find(names.begin(), names.end(), member_base_name(member_name));
    if (wanted == names.end()) continue;
    if (!is_plain_file(archive.get(), index)) {
      throw Failure("압축 파일 안의 " + *wanted + " 항목이 보통 파일이 아니라서(링크 등) 설치하지 않았습니다.");
    }
    // Only our own fixed name is joined to the folder, so no member can write outside it.
    write_member(archive.get(), index, *wanted, tools.part_for(*wanted), limits, budget);
    if (std::find(found.begin(), found.end(), *wanted) == found.end()) found.push_back(*wanted);
  }
  return found;
}

}  // namespace dabori
