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
inline fs::path outdir_of(const Json& opts) { return download_folder(json_member(opts, "outdir")); }

inline void add_unique(std::vector<std::string>& files, std::string path) {
  if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(std::move(path));
}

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
