// One download job: its record, and the parser of the engine's output lines.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "app/engine/detail.h"
#include "app/engine/engine.h"
#include "app/engine/progress.h"
#include "app/subtitle/subtitle.h"
#include "base/clock.h"
#include "platform/crypto.h"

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
  random_bytes(bytes, sizeof bytes);
  return hex_of(bytes, sizeof bytes);
}

// The whole part, kept inside the range of the type (a cast outside it is undefined).
long long whole(double value) {
  if (!std::isfinite(value)) return 0;
  if (value >= 9.2e18) return LLONG_MAX;
  if (value <= -9.2e18) return LLONG_MIN;
  return static_cast<long long>(value);
}

bool given(std::string_view field) { return !field.empty() && field != "NA"; }

// The first N pieces of a tagged line split at SEP, the last of them holding the rest of
// the line, separators and all; nothing when the line has fewer pieces.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> split_first(std::string_view text) {
  std::array<std::string_view, N> pieces;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const auto at = text.find(progress::SEP);
    if (at == std::string_view::npos) return std::nullopt;
    pieces[i] = text.substr(0, at);
    text.remove_prefix(at + 1);
  }
  pieces[N - 1] = text;
  return pieces;
}

std::string title_from_sub_path(const std::string& path) {
  const std::string stem = to_utf8(from_utf8(path).stem());
  return std::string(first_code_points(split_language_tag(stem).title, MAX_TITLE_CHARS));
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

// The value of a field as _num reads it, taken up digit by digit while the field is
// scanned. Every field of a progress line is digits with at most one point: its value is
// m / 10^k with both exact doubles, so one rounded division gives the very value that the
// general reader gives, at a fraction of its cost.
class DecimalScan {
 public:
  void take(char c) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit < 10) {
      mantissa_ = mantissa_ * 10 + digit;
      ++digits_;
      fraction_ += point_;
    } else if (c == '.' && !point_) {
      point_ = 1;
    } else {
      plain_ = false;
    }
  }
  double value_of(std::string_view text) const {
    static constexpr double POWERS_OF_TEN[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (!plain_ || digits_ == 0 || digits_ > 15) return text == "NA" ? 0 : _num(text);
    return static_cast<double>(mantissa_) / POWERS_OF_TEN[fraction_];
  }

 private:
  std::uint64_t mantissa_ = 0;
  int digits_ = 0;
  int fraction_ = 0;  // digits after the point
  int point_ = 0;     // 1 once the point is seen
  bool plain_ = true;
};

struct Field {
  std::string_view text;
  DecimalScan scan;
  double value() const { return scan.value_of(text); }
};

// A download line: the tag and the fields before the title, then the title, which may
// itself hold SEP. The fields and their values come from one pass over the line; false
// when the line has too few pieces.
struct Progress {
  std::array<Field, progress::at(progress::Download::title)> fields;
  std::string_view title;
};

bool read_progress(std::string_view line, Progress& p) {
  std::size_t start = 0;
  for (Field& field : p.fields) {
    std::size_t end = start;
    while (end < line.size() && line[end] != progress::SEP) field.scan.take(line[end++]);
    if (end == line.size()) return false;
    field.text = line.substr(start, end - start);
    start = end + 1;
  }
  p.title = line.substr(start);
  return true;
}

// Most progress lines repeat the title and the phase: comparing costs less than copying.
void assign_changed(std::string& field, std::string_view value) {
  if (field != value) field.assign(value);
}

void feed_download(JobFields& d, const Progress& p) {
  using progress::at;
  using Name = progress::Download;
  const auto f = [&p](Name name) -> const Field& { return p.fields[at(name)]; };
  if (given(p.title)) assign_changed(d.title, first_code_points(p.title, MAX_TITLE_CHARS));
  if (given(f(Name::playlist_index).text)) d.item = whole(f(Name::playlist_index).value());
  if (given(f(Name::entries).text)) d.items = whole(f(Name::entries).value());
  const double got = f(Name::downloaded).value();
  double tot = f(Name::total).value();
  if (tot == 0) tot = f(Name::total_estimate).value();
  d.downloaded = whole(got);
  d.total = whole(tot);
  const double fragments = f(Name::fragment_count).value();
  if (tot != 0)
    d.percent = std::min(got / tot * 100, 99.9);
  else if (fragments != 0)
    d.percent = std::min(f(Name::fragment_index).value() / fragments * 100, 99.9);
  d.speed = f(Name::speed).value();
  d.eta = given(f(Name::eta).text) ? std::optional<long long>(whole(f(Name::eta).value())) : std::nullopt;
  const bool finished = f(Name::status).text == "finished";
  if (f(Name::status).text == "downloading") d.fetched = true;
  if (finished) d.enter(Step::processing, "처리 중");
  else d.enter(Step::downloading, "받는 중");
  if (finished) {
    d.speed = 0;
    d.eta.reset();
  }
}

}  // namespace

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

Job::Job(std::string url_, std::shared_ptr<const Json> opts_, std::shared_ptr<JobEvents> events)
    : Job(new_job_id(), std::move(url_), std::move(opts_), now_seconds(), std::move(events)) {}

Job::Job(std::string id_, std::string url_, std::shared_ptr<const Json> opts_, double created_,
         std::shared_ptr<JobEvents> events)
    : id(std::move(id_)),
      url(std::move(url_)),
      opts(opts_ ? std::move(opts_) : std::make_shared<const Json>(Json::object())),
      mode(mode_in(*opts)),
      audio_format(audio_format_in(*opts)),
      created(created_),
      events_(std::move(events)) {
  data_.title = url;
}

JobEvent Job::event_locked(JobEvent::Kind kind) const { return JobEvent{kind, id, url, opts, created, data_}; }

void Job::publish(JobEvent::Kind kind) const {
  if (!events_ || !events_->listened()) return;
  std::lock_guard<std::mutex> guard(data_mutex_);
  events_->publish(event_locked(kind));
}

Job::ChangeWatch::ChangeWatch(const Job& job) : job_(job) {
  if (!job.events_ || !job.events_->listened()) return;
  armed_ = true;
  before_ = JobEvents::watched(job.data_);
}

Job::ChangeWatch::~ChangeWatch() {
  if (!armed_ || JobEvents::watched(job_.data_) == before_) return;
  const bool ended = is_final(job_.data_.state) && !is_final(before_);
  try {
    job_.events_->publish(job_.event_locked(ended ? JobEvent::Kind::ended : JobEvent::Kind::changed));
  } catch (...) {
    // Out of memory: the observers miss this change, the job goes on.
  }
}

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

std::string_view step_name(Step step) {
  switch (step) {
    case Step::waiting: return "waiting";
    case Step::checking: return "checking";
    case Step::downloading: return "downloading";
    case Step::subtitles: return "subtitles";
    case Step::retrying: return "retrying";
    case Step::processing: return "processing";
    case Step::updating_engine: return "updating_engine";
  }
  return "waiting";
}

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::queued: return "queued";
    case Stage::running: return "running";
    case Stage::postprocessing: return "postprocessing";
    case Stage::done: return "done";
    case Stage::skipped: return "skipped";
    case Stage::partial: return "partial";
    case Stage::failed: return "failed";
    case Stage::canceled: return "canceled";
  }
  return "failed";
}

Stage JobFields::stage() const {
  switch (state) {
    case JobState::queued: return Stage::queued;
    case JobState::running: return step == Step::processing ? Stage::postprocessing : Stage::running;
    case JobState::done:
      if (ending == Ending::kept) return Stage::skipped;
      return ending == Ending::partial ? Stage::partial : Stage::done;
    case JobState::error: return Stage::failed;
    case JobState::canceled: return Stage::canceled;
  }
  return Stage::failed;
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

std::shared_ptr<Child> Job::try_start(const std::vector<std::string>& argv, const Env& env) {
  std::lock_guard<std::mutex> guard(start_mutex_);
  if (canceled_) {
    settle(JobState::canceled, PHASE_CANCELED);
    return nullptr;
  }
  engine_ = std::make_shared<Child>(argv, env, Streams::merged, Tie::program);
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

Json Job::record_locked() const {
  Json shown_opts = Json::object();
  for (const char* key : {"mode", "quality", "outdir", "audio_format"}) {
    const auto it = opts->is_object() ? opts->find(key) : opts->end();
    shown_opts[key] = it == opts->end() ? Json() : *it;
  }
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
      {"held", data_.held},
      {"height", data_.height},
      {"stage", stage_name(data_.stage())},
      {"step", data_.state == JobState::running ? step_name(data_.step) : std::string_view()},
      {"wants", wants_record(wants())},
      {"subtitle_language", subtitle_language(data_.files)},
      {"remedies", remedies_named(data_.error + '\n' + data_.warning)},
  };
}

Json Job::as_dict() const {
  std::lock_guard<std::mutex> guard(data_mutex_);
  return record_locked();
}

std::shared_ptr<const std::string> Job::record_text() const {
  Json record;
  std::uint64_t version = 0;
  bool final = false;
  {
    std::lock_guard<std::mutex> guard(data_mutex_);
    if (record_text_ && record_version_ == version_) return record_text_;
    record = record_locked();
    version = version_;
    final = is_final(data_.state);
  }
  // Serialized outside the lock. A running job changes with every line of output, so only
  // a finished job's text is worth keeping; a change after it (the last reset of speed
  // and time left) makes the next request build it anew.
  auto text = std::make_shared<const std::string>(serialize_json(record));
  if (final) {
    std::lock_guard<std::mutex> guard(data_mutex_);
    if (version_ == version) {
      record_text_ = text;
      record_version_ = version;
    }
  }
  return text;
}

bool Job::feed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return false;

  if (line.starts_with(progress::DOWNLOAD_TAG)) {
    Progress progress;
    if (read_progress(line, progress)) update([&](JobFields& d) { feed_download(d, progress); });
    return false;
  }
  if (line.starts_with(progress::NAME_TAG)) {
    using progress::at;
    using Name = progress::Name;
    const auto f = split_first<at(Name::filename) + 1>(line);
    if (!f || trim_blanks((*f)[at(Name::filename)]).empty()) return false;
    const std::string_view name = trim_blanks((*f)[at(Name::filename)]);
    const std::string_view height = (*f)[at(Name::height)];
    update([&](JobFields& d) {
      d.output = from_utf8(std::string(name)).is_absolute() ? std::string(name) : to_utf8(outdir() / from_utf8(std::string(name)));
      if (given(height)) d.height = std::max(0LL, whole(_num(height)));
    });
    return true;
  }
  if (line.starts_with(progress::POSTPROCESS_TAG)) {
    using progress::at;
    using Name = progress::PostProcess;
    // Only the name's own piece counts: anything after a further SEP is not part of it.
    const auto f = split_first<at(Name::postprocessor) + 1>(line);
    if (f && (*f)[at(Name::status)] == "started") {
      const std::string_view name = (*f)[at(Name::postprocessor)];
      update([&](JobFields& d) { d.enter(Step::processing, pp_phase(name.substr(0, name.find(progress::SEP)))); });
    }
    return false;
  }
  if (line.starts_with(progress::FILE_TAG)) {
    const auto path = trim_blanks(line.substr(progress::FILE_TAG.size()));
    if (!path.empty()) update([&](JobFields& d) { add_unique(d.files, std::string(path)); });
    return false;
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
      d.fetched = true;
      d.enter(Step::subtitles, "자막 받는 중");
      if (d.title == url) d.title = title_from_sub_path(std::string(sub_path));
    }
    if (d.log.size() < LOG_LINES) {
      d.log.emplace_back(line);
    } else {
      // The oldest line's buffer takes the new one: a full log allocates no more.
      std::string reused = std::move(d.log.front());
      d.log.pop_front();
      reused.assign(line);
      d.log.push_back(std::move(reused));
    }
    if (existing) {
      d.skipped = true;
      add_unique(d.files, std::move(*existing));
    }
    if (error_at != std::string_view::npos && code_points(d.error) < ERROR_LIMIT) {
      if (!d.error.empty()) d.error += '\n';
      d.error += trim_blanks(line.substr(error_at + 6));
    }
  });
  return false;
}

}  // namespace dabori
