/*
 * Looks up a file's media type by its extension in a table built from /etc/mime.types, and
 * compares path components exactly as written.
 */
#include <fstream>
#include <map>
#include <sstream>

#include "app/web/static_files.h"

namespace dabori {

namespace {

// The system's table of media types (Debian's media-types package), read once.
const std::map<std::string, std::string>& system_media_types() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      // A line "text/html html htm" maps both html and htm to text/html. emplace keeps the first
      // type when an extension comes twice.
      words >> type;
      while (words >> ext) t.emplace(ext, type);
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string media_type_for(const fs::path& file) {
  std::string ext = to_utf8(file.extension());
  if (ext.size() < 2) return {};
  ext.erase(0, 1);
  // tolower is undefined for negative values, which a plain char beyond ASCII may have.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto& table = system_media_types();
  const auto it = table.find(ext);
  return it == table.end() ? std::string() : it->second;
}

bool same_component(const fs::path& a, const fs::path& b) { return a == b; }

}  // namespace dabori
