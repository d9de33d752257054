/*
 * Small helpers that cut version numbers out of the tools' own output, format sizes and clear the
 * files an interrupted install left behind.
 */
#include <filesystem>

#include "app/maint/maint_internal.h"
#include "base/fileio.h"
#include "base/text.h"

namespace dabori {

// Without a line end the search gives npos, and the whole text is taken.
std::string _first_line(std::string_view text) { return std::string(trim_blanks(text.substr(0, text.find('\n')))); }

std::string _engine_version(const Folders& folders, const std::string& engine, double timeout_seconds) {
  const auto [code, output] = run_quiet({engine, "--version"}, timeout_seconds, engine_env(folders));
  return code == 0 && !output.empty() ? _first_line(output) : std::string();
}

std::string _deno_version(const std::string& deno, double timeout_seconds) {
  const auto [code, output] = run_quiet({deno, "--version"}, timeout_seconds);
  if (code != 0) return "";
  const std::string first = _first_line(output);
  std::string_view line = first;
  if (line.starts_with("deno ")) line.remove_prefix(5);
  // "2.1.4 (stable, …)" is cut at its first blank to "2.1.4"; with no blank the rest is kept
  // whole.
  return std::string(line.substr(0, line.find(' ')));
}

// Rounds down: 1572864 bytes give "1".
std::string _megabytes(long long bytes) { return std::to_string(bytes / 1048576); }

void remove_install_leftovers(const Folders& folders) {
  remove_stale_files(folders.data, [](std::string_view name) { return name == DENO_ARCHIVE || name == FFMPEG_ARCHIVE; });
  remove_stale_files(folders.user_bin, _is_part_name);
}

}  // namespace dabori
