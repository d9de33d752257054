// Small readers shared by the engine's own sources; not part of the module's interface.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "app/settings/settings.h"
#include "app/settings/text.h"

namespace dabori::engine_detail {

// Options are read leniently: a key of any JSON type, or a record that is not an object,
// never throws.
inline std::string opt_text(const Json& opts, std::string_view key, std::string_view fallback) {
  if (!opts.is_object()) return std::string(fallback);
  auto it = opts.find(key);
  return it == opts.end() ? std::string(fallback) : json_text(*it, fallback);
}

// (video wanted, subtitles wanted) for the "mode" of the options.
inline std::pair<bool, bool> mode_wants(const Json& opts) {
  const std::string mode = opt_text(opts, "mode", "video");
  if (mode == "video") return {true, false};
  if (mode == "video_subs") return {true, true};
  if (mode == "subs") return {false, true};
  return {false, false};
}

inline fs::path outdir_of(const Json& opts) {
  const std::string text = opt_text(opts, "outdir", "");
  return text.empty() ? default_outdir() : from_utf8(text);
}

}  // namespace dabori::engine_detail
