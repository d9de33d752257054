#include <mutex>

#include "platform/platform.h"
#include "app/settings/settings.h"
#include "base/text.h"

namespace dabori {

namespace {

// One lock for every load and save of the process, so a save never merges over a value
// that another save is writing.
std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}

bool has_replacement_char(const Json& value) {
  return value.is_string() && value.get_ref<const std::string&>().find("\xEF\xBF\xBD") != std::string::npos;
}

// Only a text names a folder; any other saved value reads as the default.
bool usable_folder(const Json& value) { return value.is_string() && !has_replacement_char(value); }

Json parsed_settings_file(const fs::path& file) {
  auto text = read_file(file);
  if (!text || text->starts_with(UTF8_BOM)) return nullptr;
  Json parsed = parse_json(*text);
  return parsed.is_object() ? parsed : Json(nullptr);
}

Json load_unlocked(const Folders& folders) {
  Json record = DEFAULT_CONFIG();
  const Json file = parsed_settings_file(folders.config);
  if (file.is_object()) {
    for (auto& [key, value] : record.items()) {
      if (auto it = file.find(key); it != file.end()) value = *it;
    }
  }
  if (!usable_folder(record["outdir"])) record["outdir"] = DEFAULT_CONFIG()["outdir"];
  return record;
}

std::string settings_file_text(const Json& record) {
  // A folder name that is not UTF-8 (a POSIX home) cannot be JSON; it is written garbled
  // and so reads back as the default rather than stopping the save.
  return with_line_ends(record.dump(2, ' ', false, Json::error_handler_t::replace), LINE_END);
}

}  // namespace

Json DEFAULT_CONFIG() {
  return Json{{"outdir", to_utf8(default_outdir())},
              {"mode", "video"},
              {"quality", "best"},
              {"openafter", false},
              {"concurrency", 2},
              {"auto_update", true},
              {"resume_unfinished", true},
              {"audio_format", "m4a"},
              {"batch_notice", true},
              {"engine_self_update", true}};
}

Json load_config(const Folders& folders) {
  std::lock_guard<std::mutex> guard(config_mutex());
  return load_unlocked(folders);
}

Json save_config(const Folders& folders, const Json& patch) {
  std::lock_guard<std::mutex> guard(config_mutex());
  Json record = load_unlocked(folders);
  if (patch.is_object()) {
    for (auto& [key, value] : record.items()) {
      const auto it = patch.find(key);
      if (it == patch.end() || (key == "outdir" && !it->is_string())) continue;  // a non-text folder is absent
      value = *it;
    }
  }
  write_file_whole(folders.config, settings_file_text(record));  // a failed write is not reported
  return record;
}

}  // namespace dabori
