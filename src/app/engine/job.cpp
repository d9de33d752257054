// One download job: its record, and the parser of the engine's output lines.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "app/engine/detail.h"
#include "app/engine/engine.h"
#include "app/engine/progress.h"
#include "app/subtitle/subtitle.h"
#include "base/clock.h"
#include "base/json_writer.h"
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

// The options a job record shows: these, a missing one as null, and a playlist's chosen items.
Json shown_options(const Json& opts) {
  Json shown = Json::object();
  for (const char* key : {"mode", "quality", "outdir", "audio_format"}) {
    const auto it = opts.is_object() ? opts.find(key) : opts.end();
    shown[key] = it == opts.end() ? Json() : *it;
  }
  // A choice of a playlist's items goes with the link when it is queued again.
  if (const Json& items = json_member(opts, "playlist_items"); !items.is_null()) shown["playlist_items"] = items;
  return shown;
}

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

// The value of a field as _num reads it. Every number of a progress line is digits with at
// most one point: its value is m / 10^k with both exact doubles, so one rounded division
// gives the very value that the general reader gives, at a fraction of its cost.
double field_value(std::string_view text) {
  static constexpr double POWERS_OF_TEN[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* at = text.data();
  const char* const end = at + text.size();
  std::uint64_t mantissa = 0;
  const auto digits = [&] {
    const char* from = at;
    for (unsigned digit; at != end && (digit = static_cast<unsigned char>(*at) - unsigned{'0'}) < 10; ++at)
      mantissa = mantissa * 10 + digit;
    return at - from;
  };
  const auto whole_digits = digits();
  std::ptrdiff_t fraction = 0;
  if (at != end && *at == '.') {
    ++at;
    fraction = digits();
  }
  const auto all = whole_digits + fraction;
  if (at != end || all == 0 || all > 15) return _num(text);
  return static_cast<double>(mantissa) / POWERS_OF_TEN[fraction];
}

// Where the next separator is, or `end`: eight bytes at a time, as the fields between
// separators are a few bytes each and memchr's start costs more than such a field.
const char* next_separator(const char* at, const char* end) {
  constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  for (; end - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t x = word ^ (EVERY_BYTE * static_cast<unsigned char>(progress::SEP));
    // The lowest flagged byte is the first separator; flags above it may be false.
    if (const std::uint64_t found = (x - EVERY_BYTE) & ~x & HIGH_BITS) return at + (std::countr_zero(found) >> 3);
  }
  while (at != end && *at != progress::SEP) ++at;
  return at;
}

// A download line: the tag and the fields before the title, then the title, which may
// itself hold SEP. Only the separators are looked for here; each field's value is read
// when it is used. The pieces are left unset until read_progress() fills them.
struct Progress {
  struct Piece {
    const char* begin;
    const char* end;
  };
  std::array<Piece, progress::at(progress::Download::title)> fields;
  std::string_view title;

  std::string_view text(progress::Download name) const {
    const Piece& piece = fields[progress::at(name)];
    return std::string_view(piece.begin, static_cast<std::size_t>(piece.end - piece.begin));
  }
  double value(progress::Download name) const { return field_value(text(name)); }
};

// False when the line has too few pieces.
bool read_progress(std::string_view line, Progress& p) {
  const char* at = line.data();
  const char* const end = line.data() + line.size();
  for (Progress::Piece& field : p.fields) {
    const char* stop = next_separator(at, end);
    if (stop == end) return false;
    field = {at, stop};
    at = stop + 1;
  }
  p.title = std::string_view(at, static_cast<std::size_t>(end - at));
  return true;
}

// Most progress lines repeat the title and the phase: comparing costs less than copying.
void assign_changed(std::string& field, std::string_view value) {
  if (field != value) field.assign(value);
}

void feed_download(JobFields& d, const Progress& p) {
  using Name = progress::Download;
  // No more bytes than the limit's code points: nothing to cut.
  if (given(p.title))
    assign_changed(d.title, p.title.size() <= MAX_TITLE_CHARS ? p.title : first_code_points(p.title, MAX_TITLE_CHARS));
  if (given(p.text(Name::playlist_index))) d.item = whole(p.value(Name::playlist_index));
  if (given(p.text(Name::entries))) d.items = whole(p.value(Name::entries));
  const double got = p.value(Name::downloaded);
  double tot = p.value(Name::total);
  if (tot == 0) tot = p.value(Name::total_estimate);
  d.downloaded = whole(got);
  d.total = whole(tot);
  if (tot != 0) {
    d.percent = std::min(got / tot * 100, 99.9);
  } else if (const double fragments = p.value(Name::fragment_count); fragments != 0) {
    d.percent = std::min(p.value(Name::fragment_index) / fragments * 100, 99.9);
  }
  const std::string_view status = p.text(Name::status);
  const bool finished = status == "finished";
  if (status == "downloading") d.fetched = true;
  if (finished) {
    d.enter(Step::processing, "처리 중");
    d.speed = 0;
    d.eta.reset();
    return;
  }
  d.enter(Step::downloading, "받는 중");
  d.speed = p.value(Name::speed);
  d.eta = given(p.text(Name::eta)) ? std::optional<long long>(whole(p.value(Name::eta))) : std::nullopt;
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
      events_(std::move(events)),
      shown_opts_(shown_options(*opts)) {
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

template <class Object>
void Job::write_record_locked(Object& record) const {
  record.member("id", id);
  record.member("url", url);
  record.member("state", state_name(data_.state));
  record.member("phase", data_.phase);
  record.member("title", data_.title);
  record.member("percent", std::round(data_.percent * 10) / 10);
  record.member("speed", data_.speed);
  record.member("eta", data_.eta);
  record.member("downloaded", data_.downloaded);
  record.member("total", data_.total);
  record.member("item", data_.item);
  record.member("items", data_.items);
  record.member("files", data_.files);
  record.member("error", data_.error);
  record.member("warning", data_.warning);
  record.member("created", created);
  record.member("opts", shown_opts_);
  record.member("size", data_.size);
  record.member("held", data_.held);
  record.member("height", data_.height);
  record.member("stage", stage_name(data_.stage()));
  record.member("step", data_.state == JobState::running ? step_name(data_.step) : std::string_view());
  record.member("wants", wants_record(wants()));
  record.member("subtitle_language", subtitle_language(data_.files));
  record.member("remedies", remedies_named(data_.error + '\n' + data_.warning));
  record.end();
}

Json Job::as_dict() const {
  Json record;
  JsonTreeObject tree(record);
  std::lock_guard<std::mutex> guard(data_mutex_);
  write_record_locked(tree);
  return record;
}

Job::RecordText Job::record() const {
  std::lock_guard<std::mutex> guard(data_mutex_);
  if (!record_text_ || record_version_ != version_) {
    // Built under the lock: a record is a few hundred bytes, and readers that come while
    // it is built wait for this text instead of building their own.
    std::string text;
    JsonTextObject object(text);
    write_record_locked(object);
    record_text_ = std::make_shared<const std::string>(std::move(text));
    record_version_ = version_;
  }
  return {record_text_, record_version_};
}

std::size_t Job::error_points(const std::string& error) {
  if (error.size() < error_tally_.bytes) error_tally_ = {};  // cleared since: counted afresh
  error_tally_.points += code_points(std::string_view(error).substr(error_tally_.bytes));
  error_tally_.bytes = error.size();
  return error_tally_.points;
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
    if (error_at != std::string_view::npos && error_points(d.error) < ERROR_LIMIT) {
      if (!d.error.empty()) d.error += '\n';
      d.error += trim_blanks(line.substr(error_at + 6));
    }
  });
  return false;
}

}  // namespace dabori
