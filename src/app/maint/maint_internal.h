// Pieces of tool maintenance that the module shares between its files and with its tests.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/maint/maint.h"
#include "base/failure.h"

namespace dabori {

// ---- tool status and the release check ----
void _clear_tool_cache();
// Back to the fresh state: not checked, no tag, not outdated, no error. "checking" stays,
// so a running check goes on and fills the record when it ends.
void _reset_update_info();

// ---- maintenance tasks ----

// The temporary names of the installs: the archives in DATA_DIR, a tool being written.
inline constexpr const char* DENO_ARCHIVE = "_deno_dl.zip";
inline constexpr const char* FFMPEG_ARCHIVE = "_ffmpeg_dl.zip";
inline constexpr std::string_view PART_SUFFIX = ".part";

// Starts worker on a thread of its own unless a task runs; the test of "busy" and the first
// step (what, 1, first_message) are one step, so two requests never start two tasks.
void _start_task(const std::string& what, const std::string& first_message, void (*worker)());
void _maint(const std::string& what, int percent, const std::string& message);
void _maint_done(const std::string& message, const std::string& error = "");
// The end of a task: (message, error).
using TaskEnd = std::pair<std::string, std::string>;
// Runs the steps of a task that downloads into archive and records their end; a throw
// ends it as failure_prefix followed by its text. The archive goes before the end is
// recorded: a task started right after must not lose its download.
void _run_archive_task(const fs::path& archive, TaskEnd (*steps)(const fs::path&), const std::string& failure_prefix);
// Streams one download into destination, recording the progress of the task `what`;
// throws on any failure.
void _download_zip(const std::string& address, const fs::path& destination, const std::string& what = "ffmpeg");
// The progress step after `got` of `expected` bytes (0: size unknown).
std::pair<int, std::string> _download_step(long long got, long long expected);
// Writes the archive's members whose base names, lower-cased, are among names into
// folder under those names; returns the names found. Throws when the archive cannot be read.
std::vector<std::string> _extract_tools(const fs::path& archive, const fs::path& folder,
                                        const std::vector<std::string>& names);
// The ffmpeg and ffprobe members; whether ffmpeg was among them.
bool _extract_ffmpeg(const fs::path& archive, const fs::path& folder);

// ---- release files checked against their published SHA-256 ----

// A download whose SHA-256 is not the one the release publishes.
struct ChecksumMismatch : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The published SHA-256 (lower-case hex) for the file `name` in a checksum list of
// "<hash>  <name>" lines; with an empty name, the first hash in the text, whatever its
// layout (a file that holds one asset's sum). Empty when there is none.
std::string _published_sha256(std::string_view text, std::string_view name = "");
std::string _sha256_of(const fs::path& file);
// A small text file of a release, redirects followed.
std::string _fetch_release_text(const std::string& address);
// _download_zip, then the check; throws ChecksumMismatch (the download removed) when the
// file is not the one published.
void _download_checked(const std::string& address, const std::string& sha256, const fs::path& destination,
                       const std::string& what);

// ---- the engine update's two ways ----

enum class EngineUpdateWay {
  self_update,   // a copy in USER_BIN replaces itself ("-U"): Windows' single executable
  release_file,  // the same, and when "-U" fails (a package install cannot update itself),
                 // the release's own single file into USER_BIN
};
void _update_engine_with(EngineUpdateWay way);
// The GitHub repository of the engine's channel for the installed version.
std::string _engine_repo(std::string_view installed_version);

// ---- small helpers ----
std::string _first_line(std::string_view text);
// The first line of the engine's "--version" answer; empty when it fails or says nothing.
std::string _engine_version(const std::string& engine, double timeout_seconds);
// The runtime's version number from its "deno 2.1.4 (stable, …)" line; empty when it fails.
std::string _deno_version(const std::string& deno, double timeout_seconds);
// Writes target whole: fill writes a temporary file beside it, which then replaces target.
void _write_whole(const fs::path& target, const std::function<void(const fs::path& part)>& fill);

}  // namespace dabori
