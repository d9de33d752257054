// Settling a job's list of results with what the engine really left on disk.
#include <algorithm>
#include <chrono>

#include "app/engine/detail.h"
#include "app/engine/engine.h"
#include "app/subtitle/subtitle.h"

namespace dabori {

namespace {

using engine_detail::add_unique;

// An ".srt" this much older than its job still counts as made by it (clock and file-system
// granularity).
constexpr double FRESH_SLACK = 2.0;
constexpr std::ptrdiff_t UNLISTED_RANK = 7;

bool is_one_of(const std::string& text, const std::vector<std::string>& set) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A file that is already gone counts as deleted; any other failure is passed over.
void delete_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

double mtime_seconds(const fs::path& path) {
  const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(path));
  return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

std::ptrdiff_t sub_rank(const std::string& entry) {
  const std::string stem = to_utf8(from_utf8(entry).stem());
  const std::string_view tag = split_language_tag(stem).tag;
  const auto& order = SUBTITLE_ORDER;
  const auto at = std::find(order.begin(), order.end(), tag);
  return at == order.end() ? UNLISTED_RANK : at - order.begin();
}

// Whether a file of the folder is the one the engine names `stem` (its output's name
// without the extension): the video itself, the sound in the chosen format, or a subtitle
// with its language tag.
bool named_after(const std::string& name, const std::string& stem, ModeWants wanted, std::string_view sound_extension) {
  const std::string base = to_utf8(from_utf8(name).stem());
  if (wanted.video && is_video_file(name)) return base == stem;
  if (wanted.audio && extension_of(name) == sound_extension) return base == stem;
  if (!wanted.subtitles || !is_subtitle_file(name)) return false;
  const TaggedStem tagged = split_language_tag(base);
  return !tagged.tag.empty() && tagged.title.size() < base.size() && tagged.title == stem;
}

}  // namespace

std::string Job::kept_file_it_would_convert() const {
  if (!wants().audio) return {};
  const std::string output = read().output;
  if (output.empty() || extension_of(output) == audio_format.extension || !is_file(from_utf8(output))) return {};
  return output;
}

void Job::tidy_subs() {
  const std::vector<std::string> listed = files();
  std::vector<std::string> keep;
  for (const std::string& entry : listed) {
    const fs::path path = from_utf8(entry);
    if (extension_of(entry) == ".vtt") {
      const fs::path srt = fs::path(path).replace_extension(".srt");
      if (is_file(srt) && mtime_seconds(srt) >= created - FRESH_SLACK) {
        add_unique(keep, to_utf8(srt));
        delete_quietly(path);
        continue;
      }
      std::error_code ec;
      if (!fs::exists(path, ec)) continue;
    }
    if (is_file(path)) add_unique(keep, entry);
  }
  update([&](JobFields& d) { d.files = std::move(keep); });
}

void Job::keep_one_sub() {
  std::vector<std::string> subs;
  for (const std::string& entry : files())
    if (is_subtitle_file(entry)) subs.push_back(entry);
  if (subs.size() <= 1) return;
  std::stable_sort(subs.begin(), subs.end(), [](const std::string& a, const std::string& b) {
    return sub_rank(a) < sub_rank(b);
  });
  const std::string& kept = subs.front();
  std::vector<std::string> dropped;
  for (auto it = subs.begin() + 1; it != subs.end(); ++it) {
    if (*it == kept) continue;  // the same file listed twice is the kept one
    delete_quietly(from_utf8(*it));
    dropped.push_back(*it);
  }
  update([&](JobFields& d) {
    std::erase_if(d.files, [&](const std::string& entry) { return is_one_of(entry, dropped); });
  });
}

void Job::adopt_existing() {
  const std::string output = update([](const JobFields& d) { return d.output; });
  if (output.empty()) return;  // the engine never named its file: nothing can be told apart
  const fs::path folder = outdir();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  const std::string stem = to_utf8(from_utf8(output).stem());

  const ModeWants wanted = wants();
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    const std::string name = to_utf8(entry.path().filename());
    if (named_after(name, stem, wanted, audio_format.extension)) found.push_back(to_utf8(folder / entry.path().filename()));
  }
  update([&](JobFields& d) {
    for (const std::string& path : found) {
      if (is_one_of(path, d.files)) continue;
      d.files.push_back(path);
      d.skipped = true;
    }
  });
}

void Job::make_text() {
  if (!wants().subtitles) return;
  for (const std::string& entry : files()) {
    if (extension_of(entry) != ".srt") continue;
    if (const auto text_path = write_sub_text(from_utf8(entry)))
      update([&](JobFields& d) { add_unique(d.files, to_utf8(*text_path)); });
  }
}

std::pair<bool, std::vector<std::string>> Job::check_outputs() const {
  bool has_video = false;
  bool has_subs = false;
  bool has_sound = false;
  for (const std::string& entry : files()) {
    if (!is_file(from_utf8(entry))) continue;
    has_video = has_video || is_video_file(entry);
    has_subs = has_subs || is_subtitle_file(entry);
    // A source the engine could not convert is not the sound that was asked for.
    has_sound = has_sound || extension_of(entry) == audio_format.extension;
  }
  const ModeWants wanted = wants();
  std::vector<std::string> missing;
  if (wanted.video && !has_video) missing.push_back("영상");
  if (wanted.subtitles && !has_subs) missing.push_back("자막");
  if (wanted.audio && !has_sound) missing.push_back("소리");
  return {(wanted.video && has_video) || (wanted.subtitles && has_subs) || (wanted.audio && has_sound), missing};
}

long long Job::files_size() const {
  long long bytes = 0;
  for (const std::string& entry : files()) {
    std::error_code ec;
    const auto size = fs::file_size(from_utf8(entry), ec);
    if (!ec) bytes += static_cast<long long>(size);
  }
  return bytes;
}

std::string Job::sub_text() const {
  const std::vector<std::string> listed = files();
  for (const std::string& entry : listed) {
    if (extension_of(entry) != ".txt" || !is_file(from_utf8(entry))) continue;
    if (auto text = read_text_file(from_utf8(entry))) return *text;
  }
  for (const std::string& entry : listed) {
    if (extension_of(entry) != ".srt") continue;
    std::string text = srt_to_text(from_utf8(entry));
    if (!text.empty()) return text;
  }
  return {};
}

}  // namespace dabori
