// The media probe: one run of the engine in its JSON mode, boiled down to the reply the page shows.
#include <algorithm>
#include <chrono>
#include <semaphore>
#include <set>
#include <stdexcept>

#include "app/engine/engine.h"
#include "base/failure.h"
#include "base/text.h"
#include "base/utf8.h"

namespace dabori {

namespace {

constexpr double PROBE_TIMEOUT = 90;
// Each probe is a whole engine (a hundred megabytes and more); the others wait their
// turn, within their own time limit.
constexpr std::ptrdiff_t PROBES_AT_ONCE = 3;
constexpr std::size_t ERROR_TAIL = 400;
const char* const NO_INFO = "정보를 가져오지 못했습니다.";
const char* const LIVE_REFUSAL = "라이브 방송(또는 예정된 프리미어)입니다. 방송이 끝난 뒤 받아 주세요.";

// The document's members are read as the settings are: null, an empty text, zero, false
// and an empty list count as absent.

// Whatever keeps the probe from telling what the link holds is its answer, shown on the
// page as the probe's result.
[[noreturn]] void decline(const std::string& why) { throw Failure(why, Failure::Kind::declined); }

std::string uploader_of(const Json& doc) {
  const std::string uploader = member_text(doc, "uploader");
  return uploader.empty() ? member_text(doc, "channel") : uploader;
}

// Seconds; a duration that is no number is a document of the wrong shape.
Json duration_of(const Json& object) {
  const Json& duration = json_member(object, "duration");
  if (duration.is_null()) return 0;
  if (!duration.is_number()) decline(NO_INFO);
  return duration;
}

std::vector<const Json*> entries_of(const Json& doc) {
  std::vector<const Json*> entries;
  if (const Json& list = json_member(doc, "entries"); list.is_array()) {
    for (const Json& entry : list) {
      if (json_truthy(entry)) entries.push_back(&entry);
    }
  }
  return entries;
}

const Json* thumbnail_list(const Json& object) {
  const Json& list = json_member(object, "thumbnails");
  return list.is_array() && !list.empty() ? &list : nullptr;
}

std::string playlist_thumbnail(const Json& doc, const std::vector<const Json*>& entries) {
  const Json* list = thumbnail_list(doc);
  if (!list && !entries.empty()) list = thumbnail_list(*entries.front());
  if (list) {
    if (std::string url = member_text(list->back(), "url"); !url.empty()) return url;
  }
  return entries.empty() ? "" : member_text(*entries.front(), "thumbnail");
}

// The entry's own link, when it is one the program can queue by itself.
std::string entry_link(const Json& entry) {
  for (const char* key : {"url", "webpage_url"}) {
    const std::string link = member_text(entry, key);
    if (link.starts_with("https://") || link.starts_with("http://")) return link;
  }
  return "";
}

// As for the playlist: the last of its thumbnails, else its one thumbnail.
std::string entry_thumbnail(const Json& entry) {
  if (const Json* list = thumbnail_list(entry)) {
    if (std::string url = member_text(list->back(), "url"); !url.empty()) return url;
  }
  return member_text(entry, "thumbnail");
}

// The items of this page as the preview lists them, numbered as the engine numbers them.
Json page_entries(const Json& doc, long long from) {
  const Json& list = json_member(doc, "entries");
  const Json& numbers = json_member(doc, "requested_entries");
  const bool numbered = numbers.is_array() && numbers.size() == list.size();
  Json entries = Json::array();
  if (!list.is_array()) return entries;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& entry = list[i];
    if (!json_truthy(entry)) continue;
    const Json& number = numbered ? numbers[i] : Json();
    entries.push_back({{"index", number.is_number_integer() ? number.get<long long>() : from + static_cast<long long>(i)},
                       {"url", entry_link(entry)},
                       {"title", std::string(first_code_points(member_text(entry, "title"), MAX_TITLE_CHARS))},
                       {"duration", duration_of(entry)},
                       {"thumbnail", entry_thumbnail(entry)}});
  }
  return entries;
}

// Where the next page starts; 0 when this one was the last.
long long next_page(const Json& doc, long long from) {
  const Json& list = json_member(doc, "entries");
  const long long listed = list.is_array() ? static_cast<long long>(list.size()) : 0;
  if (listed < probe_page_size(from)) return 0;
  const Json& count = json_member(doc, "playlist_count");
  const long long next = from + listed;
  return count.is_number_integer() && next > count.get<long long>() ? 0 : next;
}

Json playlist_reply(const Json& doc, const std::vector<const Json*>& entries, long long from) {
  double total = 0;
  bool whole = true;
  for (const Json* entry : entries) {
    const Json duration = duration_of(*entry);
    whole = whole && duration.is_number_integer();
    total += duration.get<double>();
  }
  Json reply;
  reply["kind"] = "playlist";
  reply["title"] = member_text(doc, "title", "재생목록");
  reply["uploader"] = uploader_of(doc);
  // The whole list's length when the engine knows it; else what this page holds.
  const Json& count = json_member(doc, "playlist_count");
  reply["count"] = count.is_number_integer() && count.get<long long>() >= 0 ? count : Json(entries.size());
  reply["duration"] = whole ? Json(static_cast<long long>(total)) : Json(total);
  reply["thumbnail"] = playlist_thumbnail(doc, entries);
  reply["heights"] = Json::array();
  reply["entries"] = page_entries(doc, from);
  reply["next"] = next_page(doc, from);
  return reply;
}

Json heights_of(const Json& doc) {
  std::set<long long, std::greater<>> heights;
  if (const Json& formats = json_member(doc, "formats"); formats.is_array()) {
    for (const Json& format : formats) {
      const Json& height = json_member(format, "height");
      const Json& vcodec = json_member(format, "vcodec");
      if (json_truthy(height) && !vcodec.is_null() && vcodec != "none") heights.insert(height.get<long long>());
    }
  }
  return Json(std::vector<long long>(heights.begin(), heights.end()));
}

// The link's sound as the M4A setting takes it: "aac" when there is AAC to keep as it came
// (a sound-only M4A counts, as the command line takes it), "other" when the engine names
// only other sound, "" when it names none.
std::string sound_of(const Json& doc) {
  bool other = false;
  const auto aac = [&other](const Json& format) {
    const std::string acodec = member_text(format, "acodec");
    other = other || (!acodec.empty() && acodec != "none");
    if (acodec.starts_with("mp4a")) return true;
    return acodec.empty() && member_text(format, "vcodec") == "none" && member_text(format, "ext") == "m4a";
  };
  // A direct link has no list: the document is its one format.
  const Json& formats = json_member(doc, "formats");
  const bool listed = formats.is_array() && !formats.empty();
  if (listed ? std::any_of(formats.begin(), formats.end(), aac) : aac(doc)) return "aac";
  return other ? "other" : "";
}

Json video_reply(const Json& doc) {
  Json reply;
  reply["kind"] = "video";
  reply["title"] = member_text(doc, "title");
  reply["uploader"] = uploader_of(doc);
  reply["count"] = 1;
  reply["duration"] = duration_of(doc);
  reply["thumbnail"] = member_text(doc, "thumbnail");
  reply["heights"] = heights_of(doc);
  reply["audio"] = sound_of(doc);
  return reply;
}

bool is_live(const Json& doc) {
  const Json& status = json_member(doc, "live_status");
  return json_member(doc, "is_live") == true || status == "is_live" || status == "is_upcoming";
}

// The error output's lines with "ERROR", else its end.
std::string engine_error_text(std::string_view err) {
  std::string lines;
  for (std::size_t start = 0; start < err.size();) {
    std::size_t end = err.find('\n', start);
    if (end == std::string_view::npos) end = err.size();
    std::string_view line = err.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("ERROR") != std::string_view::npos) {
      if (!lines.empty()) lines += '\n';
      lines += line;
    }
    start = end + 1;
  }
  const std::string text(trim_blanks(lines.empty() ? last_code_points(err, ERROR_TAIL) : std::string_view(lines)));
  return text.empty() ? NO_INFO : text;
}

Json summary_of(const Json& doc, long long from) {
  try {
    const std::vector<const Json*> entries = entries_of(doc);
    if (json_member(doc, "_type") == "playlist" || !entries.empty()) return playlist_reply(doc, entries, from);
    if (is_live(doc)) decline(LIVE_REFUSAL);
    return video_reply(doc);
  } catch (const Json::exception&) {
    decline(NO_INFO);  // a document of a shape the engine never writes
  }
}

std::vector<std::string> probe_args(const std::string& engine, const std::string& url, const Json& cookies,
                                    long long from) {
  std::vector<std::string> args = {engine,      "-J",      "--no-playlist", "--flat-playlist",
                                   "--no-warnings", "--encoding", "utf-8",   "--no-colors",
                                   "--ignore-config", "--socket-timeout", "20",
                                   "--playlist-items",
                                   std::to_string(from) + ":" + std::to_string(from + probe_page_size(from) - 1)};
  const std::vector<std::string> cookie_args = cookies_args(cookies);
  args.insert(args.end(), cookie_args.begin(), cookie_args.end());
  args.push_back("--");
  args.push_back(url);
  return args;
}

using ProbeSlots = std::counting_semaphore<PROBES_AT_ONCE>;

ProbeSlots& probe_slots() {
  static ProbeSlots slots(PROBES_AT_ONCE);
  return slots;
}

// Runs the probe once a slot is free; the wait counts against the time limit.
Captured run_probe(const std::vector<std::string>& args, const Env& env) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const auto limit = std::chrono::duration<double>(PROBE_TIMEOUT);
  if (!probe_slots().try_acquire_for(limit)) {
    throw std::runtime_error("timed out after " + std::to_string(static_cast<int>(PROBE_TIMEOUT)) + " seconds");
  }
  struct Release {
    ~Release() { probe_slots().release(); }
  } release;
  const double left = (limit - (Clock::now() - started)).count();
  return capture(args, std::max(left, 1.0), env);
}

}  // namespace

long long probe_page_size(long long from) {
  return from <= 1 ? FIRST_PROBE_PAGE : std::min(4 * (from - 1), LARGEST_PROBE_PAGE);
}

Json fetch_info(const Folders& folders, const std::string& url, const Json& cookies, long long from) {
  const std::optional<std::string> engine = ytdlp_path(folders);
  if (!engine) decline("엔진(yt-dlp)을 찾지 못했습니다.");
  Captured run;
  try {
    run = run_probe(probe_args(*engine, url, cookies, from), engine_env(folders));
  } catch (const std::exception& e) {
    decline(humanize_error(failure_text(e)));
  }
  const std::string out = utf8_lossy(run.out);
  const auto brace = out.find('{');
  const Json doc = brace == std::string::npos
                       ? Json(nullptr)
                       : Json::parse(out.begin() + static_cast<std::ptrdiff_t>(brace), out.end(), nullptr, false);
  if (!doc.is_object()) {
    decline(humanize_error(engine_error_text(utf8_lossy(run.err)), {.js_runtime_found = deno_path(folders).has_value()}));
  }
  return summary_of(doc, from);
}

}  // namespace dabori
