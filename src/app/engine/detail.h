// Small readers shared by the engine's own sources; not part of the module's interface.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/settings.h"
#include "base/text.h"

namespace dabori::engine_detail {

// Options are read leniently: a key of any JSON type, or a record that is not an object,
// never throws.
inline std::string opt_text(const Json& opts, std::string_view key, std::string_view fallback) {
  if (!opts.is_object()) return std::string(fallback);
  auto it = opts.find(key);
  return it == opts.end() ? std::string(fallback) : json_text(*it, fallback);
}

inline bool opt_flag(const Json& opts, std::string_view key) {
  if (!opts.is_object()) return false;
  auto it = opts.find(key);
  return it != opts.end() && json_truthy(*it);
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
  const auto it = opts.is_object() ? opts.find("outdir") : opts.end();
  return download_folder(it == opts.end() ? Json() : *it);
}

inline void add_unique(std::vector<std::string>& files, std::string path) {
  if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(std::move(path));
}

// Length of a trailing ".xx" or ".xx-Letters" language tag of a stem, or 0.
std::size_t language_tag_length(std::string_view stem);

// The texts from `first` to `last`, with `glue` between them.
template <class It>
std::string join(It first, It last, std::string_view glue) {
  std::string out;
  for (It it = first; it != last; ++it) {
    if (it != first) out += glue;
    out += *it;
  }
  return out;
}

// The last n lines of a log (fewer when it is shorter), with `glue` between them.
inline std::string join_last(const std::deque<std::string>& log, std::size_t n, std::string_view glue) {
  return join(log.end() - static_cast<std::ptrdiff_t>(std::min(n, log.size())), log.end(), glue);
}

}  // namespace dabori::engine_detail
