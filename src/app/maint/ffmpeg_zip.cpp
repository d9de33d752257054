/*
 * Pulls chosen tools out of a zip archive with libzip. One pass over the entries compares each
 * file's base name with the wanted names, and a match is streamed to disk under the wanted name
 * and made executable. Failures leave as exceptions, while the smart pointers close the libzip
 * handles. A tool that the archive lacks is no error here: the caller learns it from the returned
 * names, or from the bool in the ffmpeg case.
 */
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

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // Copied into a string first, because zip_error_fini frees the text that libzip returned.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// After the last slash or backslash, lower-cased: the folders inside the archive do not matter.
std::string member_base_name(std::string_view name) {
  // "build/bin/FFmpeg.exe" gives "ffmpeg.exe"; a name without a separator is taken whole.
  const auto cut = name.find_last_of("/\\");
  return ascii_lower(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

void write_member(zip_t* archive, zip_uint64_t index, const fs::path& target) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> member(zip_fopen_index(archive, index, 0), zip_fclose);
  if (!member) throw std::runtime_error(zip_strerror(archive));
  _write_whole(target, [&](const fs::path& part) {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    std::vector<char> piece(READ_PIECE);
    for (;;) {
      const zip_int64_t n = zip_fread(member.get(), piece.data(), piece.size());
      // Negative is a read or decompression error, zero the member's end; throwing keeps a cut-off
      // tool from passing as complete.
      if (n < 0) throw std::runtime_error(zip_file_strerror(member.get()));
      if (n == 0) break;
      out.write(piece.data(), static_cast<std::streamsize>(n));
    }
    out.close();
    // A stream stays failed after its first error, so this one test covers the opening, all the
    // writes and the flush in close().
    if (!out) throw fs::filesystem_error("cannot write", part, std::make_error_code(std::errc::io_error));
    using fs::perms;
    // A file made by ofstream has no execute bit on Linux, so the tool could not be run without
    // this.
    fs::permissions(part, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                              perms::others_exec);
  });
}

}  // namespace

std::vector<std::string> _extract_tools(const fs::path& archive_path, const fs::path& folder,
                                        const std::vector<std::string>& names) {
  int code = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
      zip_open(to_utf8(archive_path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code), zip_discard);
  if (!archive) throw std::runtime_error(zip_error_text(code));

  std::vector<std::string> found;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.get(), index, 0);
    if (!name) throw std::runtime_error(zip_strerror(archive.get()));
    const std::string_view member_name(name);
    if (member_name.ends_with('/')) continue;  // a directory
    // The base name is lower-cased but the wanted names are not, so callers must pass them in
    // lower case.
    const auto wanted = std::find(names.begin(), names.end(), member_base_name(member_name));
    if (wanted == names.end()) continue;
    // Only our own fixed name is joined to the folder, so no member can write outside it.
    write_member(archive.get(), index, folder / *wanted);
    // Each match is written, yet its name is listed once: two members called ffmpeg give one
    // entry.
    if (std::find(found.begin(), found.end(), *wanted) == found.end()) found.push_back(*wanted);
  }
  return found;
}

bool _extract_ffmpeg(const fs::path& archive, const fs::path& folder) {
  // "ffmpeg.exe" and "ffprobe.exe" on Windows, "ffmpeg" and "ffprobe" elsewhere.
  const std::string ffmpeg = FFMPEG_NAME;
  const std::string ffprobe = "ffprobe" + fs::path(FFMPEG_NAME).extension().string();
  const std::vector<std::string> found = _extract_tools(archive, folder, {ffmpeg, ffprobe});
  // A missing ffprobe still gives true; on false, ffprobe may already have been written.
  return std::find(found.begin(), found.end(), ffmpeg) != found.end();
}

}  // namespace dabori
