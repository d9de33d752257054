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
#include "platform/process.h"

namespace dabori {

// The temporary names of the installs: the archives in the data folder, a tool being written.
inline constexpr const char* DENO_ARCHIVE = "_deno_dl.zip";
inline constexpr const char* FFMPEG_ARCHIVE = "_ffmpeg_dl.zip";
inline constexpr std::string_view PART_SUFFIX = ".part";

// Thrown by a task's steps once a cancel is asked for; the task ends as canceled. Not a
// std::exception, so that no step takes it for a failure of its own.
struct TaskCanceled {};

// ---- new tools under their temporary names ----

// The temporary name of a tool in its folder: "deno.part", "ffmpeg.part.exe" (Windows runs
// only programs whose names end in ".exe").
fs::path _part_path(const fs::path& tool);
// A name _part_path gives, or one the engine's own update makes of it ("….part.exe.old").
bool _is_part_name(std::string_view name);

// The tools an install writes, each under its temporary name in one folder. Each is run once
// before any replaces an old one; whatever was not put in place goes when this ends, so a
// failed or cancelled install leaves the folder's old tools as they were.
class NewTools {
 public:
  explicit NewTools(fs::path folder) : folder_(std::move(folder)) {}
  ~NewTools();
  NewTools(const NewTools&) = delete;
  NewTools& operator=(const NewTools&) = delete;

  // The temporary file for the tool of that name, whatever stood there removed (a link
  // itself, never what it points at).
  fs::path part_for(const std::string& name);
  bool has(const std::string& name) const;
  // Runs the tool's temporary file with args; its first output line. Throws a Failure
  // naming the tool when it does not start, fails or says nothing.
  std::string check(const std::string& name, const std::vector<std::string>& args, const Env& env) const;
  // Each tool replaces the old one of its name.
  void put_in_place();

 private:
  fs::path folder_;
  std::vector<std::string> names_;
};

// ---- archives ----

// The bounds of one extraction.
struct ExtractLimits {
  long long entry_bytes;
  long long total_bytes;
  long long entries;
};
ExtractLimits _extract_limits(const MaintLimits& limits);

// Writes the archive's members whose base names, lower-cased, are among names into tools
// under those names; returns the names found. A wanted member that is a link or another
// special file, or an archive past the limits, is a Failure; one that cannot be read throws.
std::vector<std::string> _extract_tools(const fs::path& archive, NewTools& tools, const std::vector<std::string>& names,
                                        const ExtractLimits& limits);

// ---- the progress step of a download ----
// The progress step after `got` of `expected` bytes (0: size unknown).
std::pair<int, std::string> _download_step(long long got, long long expected);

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
// Whole megabytes, for the messages.
std::string _megabytes(long long bytes);

}  // namespace dabori
