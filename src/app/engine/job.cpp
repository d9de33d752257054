// One download job: its record, and the parser of the engine's output lines.
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "app/engine/detail.h"
#include "app/engine/engine.h"
#include "app/engine/progress.h"
#include "base/clock.h"

namespace dabori {

namespace {

using engine_detail::add_unique;

constexpr std::size_t LOG_LINES = 40;
constexpr std::size_t ERROR_LIMIT = 900;
constexpr std::string_view SUB_WRITTEN = "Writing video subtitles to:";
constexpr std::string_view DL_TAG = "[download]";
constexpr std::string_view ALREADY = "has already been downloaded";

// The first 12 hex digits of a version 4 UUID are its first 48 bits, all random.
std::string new_job_id() {
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += HEX[b >> 4];
    id += HEX[b & 15];
  }
  return id;
}

// The whole part, kept inside the range of the type (a cast outside it is undefined).
long long whole(double value) {
  if (!std::isfinite(value)) return 0;
  if (value >= 9.2e18) return LLONG_MAX;
  if (value <= -9.2e18) return LLONG_MIN;
  return static_cast<long long>(value);
}

bool given(std::string_view field) { return !field.empty() && field != "NA"; }

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(sep);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

bool is_latin(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of a trailing ".xx" or ".xx-Letters" language tag of a stem, or 0.
std::size_t language_tag_length(std::string_view stem) {
  auto letters_before = [&](std::size_t end) {
    std::size_t start = end;
    while (start > 0 && is_latin(stem[start - 1])) --start;
    return end - start;
  };
  auto code_at = [&](std::size_t end) {  // ".xx" ending at end
    return end >= 3 && stem[end - 3] == '.' && is_latin(stem[end - 2]) && is_latin(stem[end - 1]);
  };
  const std::size_t last = letters_before(stem.size());
  if (last == 0) return 0;
  if (last == 2 && code_at(stem.size())) return 3;
  const std::size_t hyphen = stem.size() - last;
  if (hyphen > 0 && stem[hyphen - 1] == '-' && code_at(hyphen - 1)) return last + 4;
  return 0;
}

std::string title_from_sub_path(const std::string& path) {
  const std::string stem = to_utf8(from_utf8(path).stem());
  const std::size_t tag = language_tag_length(stem);
  return tag < stem.size() ? stem.substr(0, stem.size() - tag) : stem;
}

// The text after "Writing video subtitles to:", trimmed; empty when the line is not one.
std::string_view written_sub_path(std::string_view line) {
  const auto at = line.find(SUB_WRITTEN);
  if (at == std::string_view::npos) return {};
  return trim_blanks(line.substr(at + SUB_WRITTEN.size()));
}

// The path of "[download] <path> has already been downloaded": blanks after the tag, then
// the shortest path (on one line) that blanks and the phrase follow. Hand-written in one
// pass because std::regex recurses per character and overflows the stack on long lines.
std::optional<std::string_view> already_downloaded_path(std::string_view line) {
  auto is_newline = [](char c) { return c == '\n' || c == '\r'; };
  std::size_t from = 0;
  for (;;) {
    const auto tag = line.find(DL_TAG, from);
    if (tag == std::string_view::npos) return std::nullopt;
    std::size_t start = tag + DL_TAG.size();
    from = tag + 1;
    if (start >= line.size() || !is_ascii_blank(line[start])) continue;
    while (start < line.size() && is_ascii_blank(line[start])) ++start;
    // A scan that reaches the end without a match rules out every later tag as well.
    std::size_t end = start + 1;
    bool newline = false;
    while (end < line.size() && !newline) {
      if (!is_ascii_blank(line[end])) {
        ++end;
        continue;
      }
      std::size_t phrase = end;
      for (; phrase < line.size() && is_ascii_blank(line[phrase]); ++phrase) newline |= is_newline(line[phrase]);
      if (line.substr(phrase).starts_with(ALREADY)) return line.substr(start, end - start);
      end = phrase;
    }
    if (!newline) return std::nullopt;
    from = std::max(from, end);
  }
}

std::string_view pp_phase(std::string_view name) {
  for (const auto& [pp, text] : PP_KO)
    if (pp == name) return text;
  return "처리 중";
}

void feed_download(JobFields& d, std::string_view line) {
  using progress::at;
  using Field = progress::Download;
  const auto pieces = split(line, progress::SEP);
  if (pieces.size() <= at(Field::title)) return;
  const auto f = [&pieces](Field field) { return pieces[at(field)]; };
  std::string title(f(Field::title));
  for (std::size_t i = at(Field::title) + 1; i < pieces.size(); ++i) (title += progress::SEP) += pieces[i];
  if (given(title)) d.title = std::move(title);
  if (given(f(Field::playlist_index))) d.item = whole(_num(f(Field::playlist_index)));
  if (given(f(Field::entries))) d.items = whole(_num(f(Field::entries)));
  const double got = _num(f(Field::downloaded));
  double tot = _num(f(Field::total));
  if (tot == 0) tot = _num(f(Field::total_estimate));
  d.downloaded = whole(got);
  d.total = whole(tot);
  const double fragments = _num(f(Field::fragment_count));
  if (tot != 0)
    d.percent = std::min(got / tot * 100, 99.9);
  else if (fragments != 0)
    d.percent = std::min(_num(f(Field::fragment_index)) / fragments * 100, 99.9);
  d.speed = _num(f(Field::speed));
  d.eta = given(f(Field::eta)) ? std::optional<long long>(whole(_num(f(Field::eta)))) : std::nullopt;
  const bool finished = f(Field::status) == "finished";
  d.phase = finished ? "처리 중" : "받는 중";
  if (finished) {
    d.speed = 0;
    d.eta.reset();
  }
}

}  // namespace

const std::vector<std::string> Job::VIDEO_EXT = {".avi", ".mkv", ".mov", ".mp4", ".webm"};
const std::vector<std::string> Job::SUB_EXT = {".ass", ".srt", ".vtt"};

const std::vector<std::pair<std::string, std::string>> PP_KO = {
    {"Merger", "영상·음성 합치는 중"},
    {"FFmpegMerger", "영상·음성 합치는 중"},
    {"ExtractAudio", "오디오 뽑는 중"},
    {"FFmpegExtractAudio", "오디오 뽑는 중"},
    {"EmbedSubtitle", "자막 넣는 중"},
    {"FFmpegEmbedSubtitle", "자막 넣는 중"},
    {"EmbedThumbnail", "썸네일 넣는 중"},
    {"Metadata", "정보 기록 중"},
    {"FFmpegMetadata", "정보 기록 중"},
    {"SubtitlesConvertor", "자막 변환 중"},
    {"FFmpegSubtitlesConvertor", "자막 변환 중"},
    {"MoveFiles", "정리하는 중"},
    {"FixupM3u8", "파일 손보는 중"},
};

// Decimal text to a number; anything unreadable, and any non-finite value, reads as 0.
double _num(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
  return value;
}

Job::Job(std::string url_, std::shared_ptr<const Json> opts_)
    : id(new_job_id()),
      url(std::move(url_)),
      opts(opts_ ? std::move(opts_) : std::make_shared<const Json>(Json::object())),
      created(now_seconds()) {
  data_.title = url;
}

std::pair<bool, bool> Job::_wants() const { return engine_detail::mode_wants(*opts); }

std::string_view state_name(JobState state) {
  switch (state) {
    case JobState::queued: return "queued";
    case JobState::running: return "running";
    case JobState::done: return "done";
    case JobState::error: return "error";
    case JobState::canceled: return "canceled";
  }
  return "error";
}

bool is_final(JobState state) {
  return state == JobState::done || state == JobState::error || state == JobState::canceled;
}

void Job::settle(JobState state, std::string_view phase, std::string_view error) {
  update([&](JobFields& f) {
    if (is_final(f.state)) return;
    f.state = state;
    f.phase = phase;
    if (!error.empty()) f.error = error;
    if (state == JobState::done) f.percent = 100.0;
  });
}

std::shared_ptr<Child> Job::try_start(const std::vector<std::string>& argv) {
  std::lock_guard<std::mutex> guard(start_mutex_);
  if (canceled_) {
    settle(JobState::canceled, PHASE_CANCELED);
    return nullptr;
  }
  engine_ = std::make_shared<Child>(argv, engine_env(), Streams::merged, Tie::program);
  return engine_;
}

std::shared_ptr<Child> Job::request_cancel() {
  canceled_ = true;
  std::lock_guard<std::mutex> guard(start_mutex_);
  if (!engine_) settle(JobState::canceled, PHASE_CANCELED);
  return engine_;
}

fs::path Job::outdir() const { return engine_detail::outdir_of(*opts); }

JobFields Job::read() const {
  std::lock_guard<std::mutex> guard(data_mutex_);
  return data_;
}

std::vector<std::string> Job::files() const {
  std::lock_guard<std::mutex> guard(data_mutex_);
  return data_.files;
}

bool Job::finished() const {
  std::lock_guard<std::mutex> guard(data_mutex_);
  return is_final(data_.state);
}

Json Job::as_dict() const {
  Json shown_opts = Json::object();
  for (const char* key : {"mode", "quality", "outdir"}) {
    const auto it = opts->is_object() ? opts->find(key) : opts->end();
    shown_opts[key] = it == opts->end() ? Json() : *it;
  }
  std::lock_guard<std::mutex> guard(data_mutex_);
  return Json{
      {"id", id},
      {"url", url},
      {"state", state_name(data_.state)},
      {"phase", data_.phase},
      {"title", data_.title},
      {"percent", std::round(data_.percent * 10) / 10},
      {"speed", data_.speed},
      {"eta", data_.eta ? Json(*data_.eta) : Json()},
      {"downloaded", data_.downloaded},
      {"total", data_.total},
      {"item", data_.item},
      {"items", data_.items},
      {"files", data_.files},
      {"error", data_.error},
      {"warning", data_.warning},
      {"created", created},
      {"opts", std::move(shown_opts)},
      {"size", data_.size},
  };
}

void Job::feed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return;

  if (line.starts_with(progress::DOWNLOAD_TAG)) {
    update([&](JobFields& d) { feed_download(d, line); });
    return;
  }
  if (line.starts_with(progress::POSTPROCESS_TAG)) {
    using progress::at;
    using Field = progress::PostProcess;
    const auto f = split(line, progress::SEP);
    if (f.size() > at(Field::postprocessor) && f[at(Field::status)] == "started")
      update([&](JobFields& d) { d.phase = pp_phase(f[at(Field::postprocessor)]); });
    return;
  }
  if (line.starts_with(progress::FILE_TAG)) {
    const auto path = trim_blanks(line.substr(progress::FILE_TAG.size()));
    if (!path.empty()) update([&](JobFields& d) { add_unique(d.files, std::string(path)); });
    return;
  }

  const std::string_view sub_path = written_sub_path(line);
  std::optional<std::string> existing;
  if (const auto found = already_downloaded_path(line)) {
    const fs::path path = from_utf8(*found);
    existing = path.is_absolute() ? std::string(*found) : to_utf8(outdir() / path);
  }
  const auto error_at = line.find("ERROR:");

  update([&](JobFields& d) {
    if (!sub_path.empty()) {
      add_unique(d.files, std::string(sub_path));
      d.phase = "자막 받는 중";
      if (d.title == url) d.title = title_from_sub_path(std::string(sub_path));
    }
    d.log.emplace_back(line);
    while (d.log.size() > LOG_LINES) d.log.pop_front();
    if (existing) {
      d.skipped = true;
      add_unique(d.files, std::move(*existing));
    }
    if (error_at != std::string_view::npos && code_points(d.error) < ERROR_LIMIT) {
      if (!d.error.empty()) d.error += '\n';
      d.error += trim_blanks(line.substr(error_at + 6));
    }
  });
}

}  // namespace dabori
