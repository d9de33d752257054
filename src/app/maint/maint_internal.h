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

// The temporary names of the installs: the archives in the data folder, a tool being written.
inline constexpr const char* DENO_ARCHIVE = "_deno_dl.zip";
inline constexpr const char* FFMPEG_ARCHIVE = "_ffmpeg_dl.zip";
inline constexpr std::string_view PART_SUFFIX = ".part";

// ---- the progress step of a download ----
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

// ---- the engine update ----
// The GitHub repository of the engine's channel for the installed version.
std::string _engine_repo(std::string_view installed_version);

// ---- small helpers ----
std::string _first_line(std::string_view text);
// The first line of the engine's "--version" answer (run with the engine's environment for
// `folders`); empty when it fails or says nothing.
std::string _engine_version(const Folders& folders, const std::string& engine, double timeout_seconds);
// The runtime's version number from its "deno 2.1.4 (stable, …)" line; empty when it fails.
std::string _deno_version(const std::string& deno, double timeout_seconds);
// Writes target whole: fill writes a temporary file beside it, which then replaces target.
void _write_whole(const fs::path& target, const std::function<void(const fs::path& part)>& fill);

}  // namespace dabori
