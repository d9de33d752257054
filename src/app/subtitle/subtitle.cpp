#include "app/subtitle/subtitle.h"

#include <charconv>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/byte_chunks.h"
#include "base/fileio.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/platform.h"

namespace dabori {
namespace {

// The cue text arrives as UTF-8 and is searched by code point. The patterns are written
// out as scanners rather than left to std::regex, whose matcher recurses once per
// character and overflows the stack on a long line (a damaged file can hold one).

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_letter_or_digit(char c) { return is_letter(c) || is_digit(c); }

// Length of the run of characters of a class at `pos`, counted no further than `limit`.
template <class Class>
std::size_t run_length(std::string_view text, std::size_t pos, std::size_t limit, Class in_class) {
  std::size_t n = 0;
  while (n < limit && pos + n < text.size() && in_class(text[pos + n])) ++n;
  return n;
}

// Byte length of the white-space character at `pos` (Unicode White_Space, which takes in
// the no-break space that "&nbsp;" gives), 0 when there is none.
std::size_t space_at(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return byte == ' ' || (byte >= 0x09 && byte <= 0x0D) ? 1 : 0;
  // Beyond ASCII, white space starts only with these bytes (Hangul never does).
  if (byte != 0xC2 && byte != 0xE1 && byte != 0xE2 && byte != 0xE3) return 0;
  const Utf8Char c = utf8_char_at(text, pos);
  return c.valid && is_unicode_space(c.code) ? c.length : 0;
}

std::size_t skip_spaces(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const std::size_t length = space_at(text, pos);
    if (length == 0) break;
    pos += length;
  }
  return pos;
}

// Whether a byte of valid UTF-8 may begin a white-space character: an ASCII blank or the
// lead byte of one of the others. Continuation bytes and Hangul never do.
bool may_start_space(char c) {
  static constexpr auto TABLE = [] {
    std::array<bool, 256> table{};
    for (unsigned byte : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0xC2u, 0xE1u, 0xE2u, 0xE3u}) table[byte] = true;
    return table;
  }();
  return TABLE[static_cast<unsigned char>(c)];
}

// The marks a cue line's cleaning stops at besides white space: markup opens with them,
// and a character reference.
bool is_mark(char c) { return c == '<' || c == '{' || c == '&'; }

// The first byte at or after `pos` that may begin white space (with `Marks`, or is a
// mark), or the text's size. Eight bytes are tested at once for a byte below '!' or one of
// the lead bytes; only the eight that hold one are looked at one by one.
template <bool Marks>
std::size_t next_stop(std::string_view text, std::size_t pos) {
  constexpr std::uint64_t ONES = 0x0101010101010101ull;
  constexpr std::uint64_t HIGH = 0x8080808080808080ull;
  const auto holds_byte = [](std::uint64_t word, std::uint8_t byte) {
    const std::uint64_t x = word ^ (ONES * byte);
    return (x - ONES) & ~x & HIGH;
  };
  for (std::uint64_t word; pos + sizeof word <= text.size(); pos += sizeof word) {
    std::memcpy(&word, text.data() + pos, sizeof word);
    std::uint64_t hits = ((word - ONES * '!') & ~word & HIGH) | holds_byte(word, 0xC2) | holds_byte(word, 0xE1) |
                         holds_byte(word, 0xE2) | holds_byte(word, 0xE3);
    if constexpr (Marks) hits |= holds_byte(word, '<') | holds_byte(word, '{') | holds_byte(word, '&');
    if (hits) break;
  }
  while (pos < text.size() && !may_start_space(text[pos]) && !(Marks && is_mark(text[pos]))) ++pos;
  return pos;
}

// Every run of white space becomes one blank; none is left at either end. The text is
// valid UTF-8 (the collector makes it so) and may come in pieces, squeezed as one text
// onto the end of `out`, whose buffer is reused from line to line. A squeezer may go on
// from where another left off: after kept text (`text_before`), with a gap pending or not.
class SpaceSqueezer {
 public:
  SpaceSqueezer(std::string& out, bool text_before, bool gap)
      : out_(out), text_before_(text_before), gap_(gap) {}

  void add(std::string_view text) { add_until<false>(text, 0); }

  // The text from `pos` up to its end or, with `Marks`, up to its next mark; returns
  // where it stopped.
  template <bool Marks>
  std::size_t add_until(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
      if (const std::size_t space = space_at(text, pos)) {
        gap_ = true;
        pos += space;
        continue;
      }
      if (Marks && is_mark(text[pos])) return pos;
      if (gap_ && text_before_) out_ += ' ';
      gap_ = false;
      text_before_ = true;
      // A continuation byte never starts a space, so the scan may begin inside a character.
      std::size_t end = next_stop<Marks>(text, pos + 1);
      while (end < text.size() && !(Marks && is_mark(text[end])) && !space_at(text, end))
        end = next_stop<Marks>(text, end + 1);
      out_.append(text.substr(pos, end - pos));
      pos = end;
    }
    return pos;
  }

  bool gap() const { return gap_; }

 private:
  std::string& out_;
  bool text_before_;
  bool gap_;
};

bool is_blank(std::string_view text) { return skip_spaces(text, 0) == text.size(); }

// The last character is . ! ? … or 。 — in UTF-8 a text ends with a character exactly
// when it ends with that character's bytes, so the test needs no decoding.
bool ends_sentence(std::string_view text) {
  for (std::string_view mark : {".", "!", "?", "\u2026", "\u3002"})
    if (text.ends_with(mark)) return true;
  return false;
}

// The next `mark` at or after `from`, kept in `cached` (0: not searched yet) so that a line
// is searched once for each mark; once none is left, none is searched for again.
std::size_t next_mark(std::string_view text, std::size_t& cached, char mark, std::size_t from) {
  if (cached != std::string_view::npos && cached < from) cached = text.find(mark, from);
  return cached;
}

// Markup: "<" to the next ">", or "{\" to the next "}". A "<" or "{\" without its
// closing mark on the line is ordinary text.
class MarkupEnds {
 public:
  explicit MarkupEnds(std::string_view text) : text_(text) {}

  // Just past the markup that opens at `open`, or npos when the mark there is text.
  std::size_t after(std::size_t open) {
    if (text_[open] == '<') return past(angle_close_, '>', open + 1);
    if (text_[open] == '{' && open + 1 < text_.size() && text_[open + 1] == '\\') return past(brace_close_, '}', open + 2);
    return NONE;
  }

 private:
  static constexpr auto NONE = std::string_view::npos;
  std::size_t past(std::size_t& cached, char mark, std::size_t from) {
    const std::size_t close = next_mark(text_, cached, mark, from);
    return close == NONE ? NONE : close + 1;
  }

  std::string_view text_;
  std::size_t angle_close_ = 0;
  std::size_t brace_close_ = 0;
};

// Hands the text around the markup to `piece`, saying whether it ends in a mark taken as text.
template <class Piece>
void without_markup(std::string_view text, Piece&& piece) {
  constexpr auto none = std::string_view::npos;
  MarkupEnds ends(text);
  std::size_t angle_open = 0;
  std::size_t brace_open = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open =
        std::min(next_mark(text, angle_open, '<', pos), next_mark(text, brace_open, '{', pos));
    if (open == none) break;
    const std::size_t after = ends.after(open);
    if (after == none) {
      piece(text.substr(pos, open + 1 - pos), true);  // the mark stays as text
      pos = open + 1;
    } else {
      piece(text.substr(pos, open - pos), false);
      pos = after;
    }
  }
  piece(text.substr(pos), false);
}

// A line of ASCII digits and nothing else (white space around it aside), as a number.
std::optional<std::uint64_t> cue_number(std::string_view line) {
  const std::size_t start = skip_spaces(line, 0);
  std::size_t end = start;
  while (end < line.size() && is_digit(line[end])) ++end;
  if (end == start || skip_spaces(line, end) != line.size()) return std::nullopt;
  std::uint64_t number = 0;
  const auto [ptr, error] = std::from_chars(line.data() + start, line.data() + end, number);
  if (error != std::errc()) return std::nullopt;  // too long to be a cue number
  return number;
}

// A time's digits (hours, minutes, seconds, fraction) and where it ends. The seconds are
// reckoned only for the times of a pair.
struct TimeMatch {
  std::array<std::string_view, 4> digits;
  std::size_t end = 0;
  double seconds() const { return _secs(digits[0], digits[1], digits[2], digits[3]); }
};

std::size_t digit_run(std::string_view text, std::size_t pos, std::size_t limit) {
  return run_length(text, pos, limit, is_digit);
}

bool char_at(std::string_view text, std::size_t pos, std::string_view options) {
  // The options are a character or two: compared in place, not searched for.
  return pos < text.size() && std::ranges::find(options, text[pos]) != options.end();
}

// A time at `pos`: one to three digits of hours, ":", two of minutes, ":", two of
// seconds, "," or ".", one to three digits of fraction.
std::optional<TimeMatch> read_time(std::string_view text, std::size_t pos) {
  const std::size_t hours = digit_run(text, pos, 4);
  if (hours == 0 || hours > 3 || !char_at(text, pos + hours, ":")) return std::nullopt;
  const std::size_t minutes_at = pos + hours + 1;
  if (digit_run(text, minutes_at, 3) != 2 || !char_at(text, minutes_at + 2, ":")) return std::nullopt;
  const std::size_t seconds_at = minutes_at + 3;
  if (digit_run(text, seconds_at, 3) != 2 || !char_at(text, seconds_at + 2, ",.")) return std::nullopt;
  const std::size_t fraction_at = seconds_at + 3;
  const std::size_t fraction = digit_run(text, fraction_at, 3);
  if (fraction == 0) return std::nullopt;
  return TimeMatch{{text.substr(pos, hours), text.substr(minutes_at, 2), text.substr(seconds_at, 2),
                    text.substr(fraction_at, fraction)},
                   fraction_at + fraction};
}

// Just past the arrow that follows a time (white space allowed before it), or nothing.
std::optional<std::size_t> arrow_after(std::string_view text, std::size_t pos) {
  pos = skip_spaces(text, pos);
  if (text.substr(pos, 3) != "-->") return std::nullopt;
  return pos + 3;
}

// A time line: one that begins, after white space, with a time and the arrow. Where that
// time is, the time, and where the arrow ends.
struct TimeLine {
  std::size_t start_at = 0;
  TimeMatch start;
  std::size_t after_arrow = 0;
};

std::optional<TimeLine> read_time_line(std::string_view line) {
  const std::size_t at = skip_spaces(line, 0);
  const auto start = read_time(line, at);
  if (!start) return std::nullopt;
  const auto arrow = arrow_after(line, start->end);
  if (!arrow) return std::nullopt;
  return TimeLine{at, *start, *arrow};
}

struct CueTimes {
  double start;
  double end;
};

// The first "start --> end" anywhere in a time line: most often the time it begins with
// (before which there is only white space, where no time starts) and the one after it.
std::optional<CueTimes> find_time_pair(std::string_view line, const TimeLine& first) {
  if (const auto end = read_time(line, skip_spaces(line, first.after_arrow)))
    return CueTimes{first.start.seconds(), end->seconds()};
  for (std::size_t pos = first.start_at + 1; pos < line.size(); ++pos) {
    const auto start = read_time(line, pos);
    if (!start) continue;
    const auto arrow = arrow_after(line, start->end);
    if (!arrow) continue;
    if (const auto end = read_time(line, skip_spaces(line, *arrow))) return CueTimes{start->seconds(), end->seconds()};
  }
  return std::nullopt;
}

// Times are whole milliseconds: compared as such, a gap of exactly two seconds is a
// pause however the subtraction rounds.
bool is_pause(double previous_end, double start) {
  return std::llround((start - previous_end) * 1000) >= std::llround(PARA_GAP * 1000);
}

// Where the cleaning of a line left off: what a longer line that begins with it needs to
// be cleaned from there on, as the rolling captions' lines grow a word at a time.
struct CleanEnd {
  bool gap = false;  // white space after the last character kept
  // No mark was taken as text ("<" without its ">" may find it in what follows) and no
  // reference is open at the end ("&amp" may go on to "&amp;"): what follows the line
  // cannot change what it gave.
  bool settled = true;
};

// A reference that the next characters could still change: after the last "&", only a
// "#" and letters or digits up to the end.
bool ends_in_open_reference(std::string_view text) {
  const std::size_t amp = text.rfind('&');
  if (amp == std::string_view::npos) return false;
  for (const char c : text.substr(amp + 1))
    if (c != '#' && !is_letter_or_digit(c)) return false;
  return true;
}

// A cue line without markup, with its character references decoded and its white space
// squeezed, appended to `out` as if it followed text whose cleaning ended in `from` (after
// kept text when `text_before`). A line without references takes one pass, its markup
// stepped over as its white space is squeezed; `scratch` keeps its buffer from line to line.
CleanEnd clean_line(std::string_view line, const CleanEnd& from, bool text_before, std::string& scratch,
                    std::string& out) {
  const std::size_t kept = out.size();
  CleanEnd end;
  {
    SpaceSqueezer squeezer(out, text_before, from.gap);
    MarkupEnds ends(line);
    std::size_t pos = 0;
    while ((pos = squeezer.add_until<true>(line, pos)) < line.size() && line[pos] != '&') {
      const std::size_t after = ends.after(pos);
      if (after == std::string_view::npos) {
        squeezer.add(line.substr(pos, 1));  // the mark is text
        end.settled = false;
      }
      pos = after == std::string_view::npos ? pos + 1 : after;
    }
    if (pos == line.size()) {
      end.gap = squeezer.gap();
      return end;
    }
  }
  // References are decoded once the markup is out, before the white space is squeezed.
  out.resize(kept);
  scratch.clear();
  end.settled = true;
  without_markup(line, [&](std::string_view piece, bool mark_as_text) {
    scratch.append(piece);
    end.settled = end.settled && !mark_as_text;
  });
  end.settled = end.settled && !ends_in_open_reference(scratch);
  SpaceSqueezer squeezer(out, text_before, from.gap);
  squeezer.add(decode_html_references(scratch));
  end.gap = squeezer.gap();
  return end;
}

// The output entries of one conversion. Rolling automatic captions repeat and extend the
// previous line; only what is new is kept.
class Collector {
 public:
  void add_cue(const std::optional<CueTimes>& times, std::span<const std::string_view> body) {
    bool pause = times && previous_end_ && is_pause(*previous_end_, times->start);
    for (const std::string_view raw : body) {
      // Each line comes again in the next cue: cleaned, it would be the text kept last.
      if (raw == last_raw_) continue;
      if (grows_last(raw)) {
        // Cleaned whole, the line would be the text kept last and what its new end gives.
        line_.clear();
        bool valid = true;
        const std::string_view tail = as_text(raw.substr(last_raw_.size()), valid);
        CleanEnd end = clean_line(tail, last_end_, true, scratch_, line_);
        end.settled = end.settled && valid;
        if (line_.empty()) continue;  // the same text again
        *entries_.back() += line_;
        last_text_ += line_;
        keep_source(raw, end);
        continue;
      }
      line_.clear();
      bool valid = true;
      CleanEnd end = clean_line(as_text(raw, valid), CleanEnd{}, false, scratch_, line_);
      end.settled = end.settled && valid;
      const std::string& line = line_;
      if (line.empty() || line == last_text_) continue;
      if (!last_text_.empty() && line.starts_with(last_text_)) {
        entries_.back() = line;  // the line grew
      } else if (!last_text_.empty() && last_text_.ends_with(line)) {
        continue;
      } else {
        if (pause && !entries_.empty() && entries_.back()) entries_.push_back(std::nullopt);
        pause = false;
        entries_.push_back(line);
      }
      last_text_.swap(line_);
      keep_source(raw, end);
    }
    if (times) previous_end_ = times->end;
  }

  const std::vector<TextEntry>& entries() const { return entries_; }

 private:
  // The bytes as UTF-8: themselves when valid, else a copy with U+FFFD for each bad
  // sequence. Only the lines cleaned are checked, a line that grows the last only in its
  // new end; a line whose bytes were bad is never grown from (its last bytes may be the
  // start of a character that the longer line completes).
  std::string_view as_text(std::string_view bytes, bool& valid) {
    valid = is_valid_utf8(bytes);
    if (valid) return bytes;
    repaired_ = utf8_lossy(bytes);
    return repaired_;
  }
  // The text kept last is the last entry, so a line that grew it extends that entry.
  bool grows_last(std::string_view raw) const {
    return last_end_.settled && !last_text_.empty() && raw.size() > last_raw_.size() && raw.starts_with(last_raw_);
  }
  void keep_source(std::string_view raw, const CleanEnd& end) {
    last_raw_ = raw;
    last_end_ = end;
  }

  std::vector<TextEntry> entries_;
  std::string last_text_;
  std::string_view last_raw_;  // the cue line last_text_ was cleaned from
  CleanEnd last_end_;          // and where its cleaning left off
  std::optional<double> previous_end_;
  std::string line_;     // the cleaned line at hand
  std::string scratch_;  // its half-cleaned form
  std::string repaired_;  // a line's bytes made UTF-8
};

// The cues of a text, line by line: cues are delimited by time lines alone, as automatic
// captions hold lines of a single blank inside a cue, and lines above the first time line
// are never text. The next cue's number sits at the end of a body; only the expected one
// goes. A cue's body is handed on once the next time line (or the end) closes it.
class CueReader {
 public:
  explicit CueReader(Collector& collector) : collector_(collector) {}

  void line(std::string_view line) {
    if (const auto time_line = read_time_line(line)) {
      if (cues_ == 0) {
        if (before_first_) base_ = cue_number(*before_first_).value_or(base_);
      } else {
        close(false);
      }
      ++cues_;
      time_line_ = line;
      time_line_read_ = *time_line;
      body_.clear();
    } else if (cues_ > 0) {
      body_.push_back(line);
    } else {
      before_first_ = line;
    }
  }

  // Closes the last cue; false when the text had none.
  bool finish() {
    if (cues_ == 0) return false;
    close(true);
    return true;
  }

 private:
  void close(bool last_cue) {
    std::size_t end = body_.size();
    while (end > 0 && is_blank(body_[end - 1])) --end;
    if (!last_cue && end > 0 && cue_number(body_[end - 1]) == base_ + cues_) --end;
    collector_.add_cue(find_time_pair(time_line_, time_line_read_), std::span<const std::string_view>(body_).first(end));
  }

  Collector& collector_;
  std::optional<std::string_view> before_first_;
  std::uint64_t base_ = 1;
  std::uint64_t cues_ = 0;  // time lines so far
  std::string_view time_line_;  // the open cue's
  TimeLine time_line_read_;
  std::vector<std::string_view> body_;  // the open cue's lines; its buffer serves every cue
};

// Title.ko.srt and Title.en-US.srt give Title.txt; My.Video.srt keeps its full stem.
fs::path text_path_for(const fs::path& srt) {
  const std::string stem = to_utf8(srt.stem());
  return srt.parent_path() / from_utf8(std::string(split_language_tag(stem).title) + ".txt");
}

}  // namespace

bool is_language_tag(std::string_view text) {
  const std::size_t language = run_length(text, 0, 4, is_letter);
  if (language < 2 || language > 3) return false;
  std::string_view rest = text.substr(language);
  if (rest.starts_with('-')) {
    const std::size_t part = run_length(rest, 1, 9, is_letter_or_digit);
    if (part >= 2 && part <= 8) rest.remove_prefix(1 + part);
  }
  return rest.empty() || rest == "-orig";
}

TaggedStem split_language_tag(std::string_view stem) {
  const std::size_t dot = stem.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? stem : stem.substr(dot + 1);
  if (!is_language_tag(last)) return {stem, {}};
  if (dot == std::string_view::npos || dot == 0) return {stem, last};
  return {stem.substr(0, dot), last};
}

double _secs(std::string_view hours, std::string_view minutes, std::string_view seconds,
             std::string_view fraction) {
  const auto number = [](std::string_view digits) {
    long long value = 0;
    for (std::size_t i = 0; i < digits.size() && is_digit(digits[i]); ++i) value = value * 10 + (digits[i] - '0');
    return static_cast<double>(value);
  };
  // The fraction's digits filled up on the right to three: 5 is 500 ms, 05 is 50.
  const double scale = fraction.size() == 1 ? 100 : fraction.size() == 2 ? 10 : 1;
  return number(hours) * 3600 + number(minutes) * 60 + number(seconds) + number(fraction) * scale / 1000;
}

std::string _flow(const std::vector<TextEntry>& entries) {
  std::string text;
  std::string current;  // the paragraph at hand; its buffer serves every paragraph
  std::size_t current_length = 0;  // in code points
  const auto close = [&] {
    if (!text.empty()) text += "\n\n";
    text += current;
    current.clear();
    current_length = 0;
  };
  for (const TextEntry& entry : entries) {
    if (!entry) {
      if (!current.empty()) close();
      continue;
    }
    if (!current.empty()) {
      current += ' ';
      ++current_length;
    }
    current += *entry;
    current_length += code_points(*entry);
    if (current_length >= PARA_MAX && ends_sentence(current)) close();
  }
  if (!current.empty()) close();
  return text;
}

std::optional<std::string> read_text_file(const fs::path& path) {
  std::optional<std::string> text = read_file(path);
  if (text) text_from_bytes(*text, text->size() - without_bom(*text).size());
  return text;
}

std::string srt_to_text(const fs::path& path) {
  // Read as bytes: only the lines cleaned are checked as UTF-8. The tests of the other
  // lines (time lines, numbers, blanks) give the same answer either way, as a bad byte is
  // never a digit, a mark or white space, and neither is U+FFFD.
  std::optional<std::string> text = read_file(path);
  if (!text) return {};
  line_ends_as_lf(*text, text->size() - without_bom(*text).size());
  Collector collector;
  CueReader cues(collector);
  const char* const begin = text->data();
  const char* const end = begin + text->size();
  const char* line = begin;
  const auto line_ends = [](const char* at) { return byte_chunks::equal(at, '\n'); };
  for (const char* at = begin; at < end; at += byte_chunks::CHUNK) {
    for (unsigned bits = byte_chunks::bits_at(begin, at, end, 0, line_ends); bits != 0; bits &= bits - 1) {
      const char* line_end = at + std::countr_zero(bits);
      cues.line(std::string_view(line, static_cast<std::size_t>(line_end - line)));
      line = line_end + 1;
    }
  }
  cues.line(std::string_view(line, static_cast<std::size_t>(end - line)));
  return cues.finish() ? _flow(collector.entries()) : std::string();
}

std::optional<fs::path> write_sub_text(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  const std::string text = srt_to_text(path);
  if (text.empty()) return std::nullopt;
  const fs::path out = text_path_for(path);
  // A source already named like its text file is never written over.
  if (fs::equivalent(out, path, error)) return std::nullopt;
  if (!write_file_whole(out, std::string(UTF8_BOM) + with_line_ends(text, LINE_END))) return std::nullopt;
  return out;
}

}  // namespace dabori
