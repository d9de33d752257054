// Pieces of tool maintenance that the module shares between its files and with its tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "app/maint/maint.h"
#include "base/failure.h"

namespace dabori {

// ---- tool status and the release check ----
void _clear_tool_cache();
// Back to the fresh state: not checked, no tag, not outdated, no error. "checking" stays,
// so a running check goes on and fills the record when it ends.
void _reset_update_info();

// ---- maintenance tasks ----

void _maint(const std::string& what, int percent, const std::string& message);
void _maint_done(const std::string& message, const std::string& error = "");
// Streams one download into destination; throws on any failure.
void _download_zip(const std::string& address, const fs::path& destination);
// The progress step after `got` of `expected` bytes (0: size unknown).
std::pair<int, std::string> _download_step(long long got, long long expected);
// Writes the ffmpeg and ffprobe members of the archive into folder under their plain
// names. Returns whether ffmpeg was among them; throws when the archive cannot be read.
bool _extract_ffmpeg(const fs::path& archive, const fs::path& folder);

// ---- small helpers ----
std::string _first_line(std::string_view text);
// The first line of the engine's "--version" answer; empty when it fails or says nothing.
std::string _engine_version(const std::string& engine, double timeout_seconds);
// Writes target whole: fill writes a temporary file beside it, which then replaces target.
void _write_whole(const fs::path& target, const std::function<void(const fs::path& part)>& fill);

}  // namespace dabori
