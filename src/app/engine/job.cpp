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
#include "base/byte_chunks.h"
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
constexpr std::string_view ERROR_MARK = "ERROR:";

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

// Equality with a literal, compared in place: the library's comparison of views calls
// memcmp, which costs more than the few bytes of a field.
template <std::size_t N>
bool is(std::string_view text, const char (&word)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), word, N - 1) == 0;
}

bool given(std::string_view field) { return !field.empty() && !is(field, "NA"); }

// Every tag is "@" and two more bytes: most untagged lines are told apart by their first.
bool has_tag(std::string_view line, std::string_view tag) {
  return line[0] == '@' && line.size() >= tag.size() && std::memcmp(line.data(), tag.data(), tag.size()) == 0;
}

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

// The text after "Writing video subtitles to:" at `at`, trimmed; empty when there is none.
std::string_view written_sub_path(std::string_view line, std::size_t at) {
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

// What the digit readers give when a byte is not a digit: more than sixteen digits hold.
// (A plain number rather than std::optional, which the compiler passes through memory.)
constexpr std::uint64_t NOT_DIGITS = ~std::uint64_t{0};

// The `count` (at most eight) digits that end at `end`, as a number, or NOT_DIGITS. The
// eight bytes before `end` must be readable: the ones before the digits count as leading
// zeros. All eight are checked and combined at once.
std::uint64_t eight_digits_ending_at(const char* end, std::size_t count) {
  constexpr std::uint64_t ZEROS = 0x3030303030303030ULL;
  constexpr std::uint64_t HIGH_NIBBLES = 0xF0F0F0F0F0F0F0F0ULL;
  std::uint64_t word;
  std::memcpy(&word, end - 8, sizeof word);
  if (count < 8) {
    const std::uint64_t before = ~std::uint64_t{0} >> (8 * count);  // the low bytes come first
    word = (word & ~before) | (ZEROS & before);
  }
  // 0x30 to 0x39 in every byte: the high nibble is 3, and adding 6 leaves it so.
  if (((word & HIGH_NIBBLES) | (((word + 0x0606060606060606ULL) & HIGH_NIBBLES) >> 4)) != 0x3333333333333333ULL)
    return NOT_DIGITS;
  word -= ZEROS;
  word = word * 10 + (word >> 8);  // pairs of digits
  return (((word & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
          (((word >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >> 32;
}

// Up to sixteen digits that end at `end`, with sixteen readable bytes before it.
std::uint64_t digits_ending_at(const char* end, std::size_t count) {
  const std::uint64_t low = eight_digits_ending_at(end, std::min<std::size_t>(count, 8));
  if (count <= 8 || low == NOT_DIGITS) return low;
  const std::uint64_t high = eight_digits_ending_at(end - 8, count - 8);
  return high == NOT_DIGITS ? NOT_DIGITS : high * 100000000 + low;
}

constexpr std::size_t MOST_FIELD_CHARS = 16;

// The value of a field as _num reads it, for a field of at most MOST_FIELD_CHARS with that
// many readable bytes before it. A progress line's numbers are digits with at most one
// point, fifteen digits at most: m / 10^k with both exact doubles, so one rounded division
// (none for a whole number) gives the very value the general reader gives.
double number_value(std::string_view text) {
  static constexpr double POWERS_OF_TEN[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* const end = text.data() + text.size();
  if (const std::uint64_t whole = digits_ending_at(end, text.size()); whole != NOT_DIGITS)
    return static_cast<double>(whole);
  // The sixteen bytes that end the field hold all of it: its first point is the first of
  // their points that lies in the field.
  const unsigned points = byte_chunks::equal(end - byte_chunks::CHUNK, '.') >> (byte_chunks::CHUNK - text.size());
  if (points == 0 || text.size() == 1) return _num(text);
  const char* const point = text.data() + std::countr_zero(points);
  const std::size_t fraction = static_cast<std::size_t>(end - point - 1);
  const std::uint64_t before = digits_ending_at(point, static_cast<std::size_t>(point - text.data()));
  const std::uint64_t after = digits_ending_at(end, fraction);
  if (before == NOT_DIGITS || after == NOT_DIGITS) return _num(text);
  const auto scale = static_cast<std::uint64_t>(POWERS_OF_TEN[fraction]);
  return static_cast<double>(before * scale + after) / POWERS_OF_TEN[fraction];
}

// A field's value: read in place when the line holds enough bytes before it, else from a
// padded copy. A field the engine does not know is "NA", which reads as 0.
double field_value(std::string_view text, const char* line_begin) {
  if (is(text, "NA")) return 0;
  if (text.empty() || text.size() > MOST_FIELD_CHARS) return _num(text);
  if (text.data() - line_begin >= static_cast<std::ptrdiff_t>(MOST_FIELD_CHARS)) return number_value(text);
  char padded[2 * MOST_FIELD_CHARS] = {};
  std::memcpy(padded + MOST_FIELD_CHARS, text.data(), text.size());
  return number_value(std::string_view(padded + MOST_FIELD_CHARS, text.size()));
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
  double value(progress::Download name) const { return field_value(text(name), fields[0].begin); }
};

// False when the line has too few pieces.
bool read_progress(std::string_view line, Progress& p) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* piece_begin = begin;
  std::size_t piece = 0;
  const auto separators = [](const char* at) { return byte_chunks::equal(at, progress::SEP); };
  for (const char* at = begin; at < end; at += byte_chunks::CHUNK) {
    for (unsigned bits = byte_chunks::bits_at(begin, at, end, 0, separators); bits != 0; bits &= bits - 1) {
      const char* separator = at + std::countr_zero(bits);
      p.fields[piece] = {piece_begin, separator};
      piece_begin = separator + 1;
      if (++piece == p.fields.size()) {
        p.title = std::string_view(piece_begin, static_cast<std::size_t>(end - piece_begin));
        return true;
      }
    }
  }
  return false;
}

// Where each phrase an untagged line is read for first is, npos for one that is not there:
// one pass for the phrases' first two letters, the rest compared only where both match.
struct PhrasesAt {
  static constexpr std::array<std::string_view, 3> PHRASES = {SUB_WRITTEN, ALREADY, ERROR_MARK};
  std::array<std::size_t, PHRASES.size()> at{std::string_view::npos, std::string_view::npos,
                                             std::string_view::npos};
  std::size_t sub_written() const { return at[0]; }
  std::size_t already() const { return at[1]; }
  std::size_t error() const { return at[2]; }
};

PhrasesAt find_phrases(std::string_view line) {
  PhrasesAt found;
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const auto starts = [](const char* at) {
    const __m128i first = byte_chunks::load(at);
    const __m128i second = byte_chunks::load(at + 1);
    const auto pair = [&](std::string_view phrase) {
      return _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(phrase[0])),
                           _mm_cmpeq_epi8(second, _mm_set1_epi8(phrase[1])));
    };
    static_assert(PhrasesAt::PHRASES.size() == 3);
    const __m128i any = _mm_or_si128(_mm_or_si128(pair(PhrasesAt::PHRASES[0]), pair(PhrasesAt::PHRASES[1])),
                                     pair(PhrasesAt::PHRASES[2]));
    return static_cast<unsigned>(_mm_movemask_epi8(any));
  };
  std::size_t missing = PhrasesAt::PHRASES.size();
  for (const char* at = begin; at + 1 < end && missing > 0; at += byte_chunks::CHUNK) {
    for (unsigned bits = byte_chunks::bits_at(begin, at, end, 1, starts); bits != 0; bits &= bits - 1) {
      const auto place = static_cast<std::size_t>(at - begin + std::countr_zero(bits));
      for (std::size_t k = 0; k < PhrasesAt::PHRASES.size(); ++k) {
        const std::string_view phrase = PhrasesAt::PHRASES[k];
        if (found.at[k] == std::string_view::npos && line[place] == phrase[0] && line.substr(place).starts_with(phrase)) {
          found.at[k] = place;
          --missing;
        }
      }
    }
  }
  return found;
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
  const bool finished = is(status, "finished");
  if (is(status, "downloading")) d.fetched = true;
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

  if (has_tag(line, progress::DOWNLOAD_TAG)) {
    Progress progress;
    if (read_progress(line, progress)) update([&](JobFields& d) { feed_download(d, progress); });
    return false;
  }
  if (has_tag(line, progress::NAME_TAG)) {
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
  if (has_tag(line, progress::POSTPROCESS_TAG)) {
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
  if (has_tag(line, progress::FILE_TAG)) {
    const auto path = trim_blanks(line.substr(progress::FILE_TAG.size()));
    if (!path.empty()) update([&](JobFields& d) { add_unique(d.files, std::string(path)); });
    return false;
  }

  const PhrasesAt phrases = find_phrases(line);
  const std::string_view sub_path = written_sub_path(line, phrases.sub_written());
  std::optional<std::string> existing;
  const auto found = phrases.already() == std::string_view::npos ? std::nullopt : already_downloaded_path(line);
  if (found) {
    const fs::path path = from_utf8(*found);
    existing = path.is_absolute() ? std::string(*found) : to_utf8(outdir() / path);
  }
  const std::size_t error_at = phrases.error();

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
      d.error += trim_blanks(line.substr(error_at + ERROR_MARK.size()));
    }
  });
  return false;
}

}  // namespace dabori
