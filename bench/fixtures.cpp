/*
 * Generates the benchmark inputs from a seed: an engine log of a playlist run, a list of error
 * lines and an SRT file of rolling captions. Each public function makes its own Dice and hands it
 * by reference to the helpers, so all draws of one fixture come from a single sequence. An added,
 * removed or moved draw therefore changes everything generated after it. The stored hashes in
 * bench_main.cpp cover the parsed results of the engine log and the SRT text, so such a change can
 * make the benchmark program stop before it runs.
 */
#include "fixtures.h"

#include <array>
#include <cstdio>
#include <random>
#include <string_view>

#include "app/engine/progress.h"

namespace dabori::bench {

namespace {

using progress::SEP;
constexpr std::string_view FOLDER = "/home/user/Downloads/다보리";

// Both the order and the count of 48 feed the draws: a word is picked by a random number modulo
// the size, so adding one word changes nearly every text.
constexpr std::array<std::string_view, 48> WORDS = {
    "오늘은",   "우리가",   "함께",     "알아볼",   "내용은",   "바로",     "이것입니다", "그리고",
    "여러분",   "정말",     "중요한",   "부분이",   "있는데요", "먼저",     "보시면",     "이렇게",
    "됩니다",   "사실",     "많은",     "분들이",   "궁금해",   "하셨던",   "질문",       "답변",
    "영상",     "마지막",   "까지",     "봐주세요", "구독",     "좋아요",   "감사합니다", "다음",
    "시간에",   "만나요",   "the",      "video",    "really",   "good",     "서울",       "부산",
    "날씨가",   "추워서",   "따뜻하게", "입으세요", "요리",     "재료는",   "간단해요",   "설명",
};

// The generator's own mapping to a range: the same numbers on every standard library.
class Dice {
 public:
  // The standard fixes the output of std::mt19937_64 for a given seed, but not the algorithms of
  // its distributions, which is why the range mapping is done by hand below.
  explicit Dice(std::uint64_t seed) : engine_(seed) {}
  // The result lies in 0 to n - 1, and n must not be zero.
  std::uint64_t below(std::uint64_t n) { return engine_() % n; }
  // Uses up one draw whether or not it hits.
  bool one_in(std::uint64_t n) { return below(n) == 0; }
  // Both ends are included: between(3, 8) adds 0 to 5 to 3. It needs low <= high.
  std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + below(high - low + 1); }
  std::string_view word() { return WORDS[below(WORDS.size())]; }

 private:
  std::mt19937_64 engine_;
};

std::string video_id(Dice& dice) {
  static constexpr std::string_view CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string id;
  for (int i = 0; i < 11; ++i) id += CHARS[dice.below(CHARS.size())];
  return id;
}

std::string words(Dice& dice, std::uint64_t count) {
  std::string text;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i) text += ' ';
    text += dice.word();
  }
  return text;
}

// Puts the separator before each part, so the tag is followed directly by the first field and the
// line does not end in a separator.
template <class... Parts>
std::string tagged(std::string_view tag, const Parts&... parts) {
  std::string line(tag);
  ((line += SEP, line += parts), ...);
  return line;
}

// Six fixed decimals, so 2000000.25 becomes "2000000.250000".
std::string decimal(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", value);
  return buf;
}

// One file's download progress: a known size, or a fragmented stream with an estimate.
void progress(Dice& dice, std::vector<std::string>& log, int item, int items, const std::string& title,
              std::uint64_t steps) {
  // About one file in four is a stream in fragments: it reports an estimate 2% above the real size
  // and its fragment counters, and leaves the total as NA. The others do the reverse.
  const bool fragmented = dice.one_in(4);
  const std::uint64_t size = dice.between(2'000'000, 400'000'000);
  const std::string count = std::to_string(items);
  const std::string index = std::to_string(item);
  for (std::uint64_t step = 1; step <= steps; ++step) {
    // Multiplied first in 64 bits, so the last step gives exactly size and 400,000,000 * 750 does
    // not overflow.
    const std::uint64_t got = size * step / steps;
    // Drawn on the first step too, although that line shows NA, so each step costs one draw. The
    // lower bound also keeps the eta division away from zero.
    const double speed = static_cast<double>(dice.between(200'000, 30'000'000)) + 0.25;
    const bool first = step == 1;
    // The fields are told apart by position alone, so NA holds the place of a missing value. For
    // the eta, 50,000,000 bytes left at 3,000,000.25 per second give 16 after whole-number
    // division.
    log.push_back(tagged("@D@", std::string("downloading"), std::to_string(got),
                         fragmented ? std::string("NA") : std::to_string(size),
                         fragmented ? decimal(static_cast<double>(size) * 1.02) : std::string("NA"),
                         first ? std::string("NA") : decimal(speed),
                         first ? std::string("NA") : std::to_string((size - got) / static_cast<std::uint64_t>(speed)),
                         fragmented ? std::to_string(step) : std::string("NA"),
                         fragmented ? std::to_string(steps) : std::string("NA"), index, count, title));
  }
  // Same eleven fields as above. For a fragmented file the size appears only as the downloaded
  // amount, since the total stays NA.
  log.push_back(tagged("@D@", std::string("finished"), std::to_string(size),
                       fragmented ? std::string("NA") : std::to_string(size), std::string("NA"), std::string("NA"),
                       std::string("NA"), std::string("NA"), std::string("NA"), index, count, title));
  log.push_back("[download] 100% of  " + decimal(static_cast<double>(size) / 1048576.0) + "MiB in 00:00:" +
                std::to_string(dice.between(10, 59)) + " at " + decimal(dice.between(1, 40) / 3.0) + "MiB/s");
}

void playlist_item(Dice& dice, std::vector<std::string>& log, int item, int items) {
  const std::string id = video_id(dice);
  const std::string title = words(dice, dice.between(3, 8));
  // Shared by all the item's messages, so destination, merge, deletion and final path name the
  // same file.
  const std::string base = std::string(FOLDER) + "/" + title + " [" + id + "]";
  log.push_back("[download] Downloading item " + std::to_string(item) + " of " + std::to_string(items));
  log.push_back("[youtube] Extracting URL: https://www.youtube.com/watch?v=" + id);
  for (std::string_view step : {"Downloading webpage", "Downloading tv client config", "Downloading player 3d3ba064",
                                "Downloading tv player API JSON", "Downloading ios player API JSON",
                                "Downloading m3u8 information"})
    log.push_back("[youtube] " + id + ": " + std::string(step));
  if (dice.one_in(6)) log.push_back("WARNING: [youtube] " + id + ": nsig extraction failed: Some formats may be missing");

  // One draw decides the outcome: 0 is a file already there, 1 an error, and the other 18 of 20 a
  // full download. The first two return early, without subtitles or progress.
  const std::uint64_t kind = dice.below(20);
  if (kind == 0) {
    log.push_back("[download] " + base + ".mp4 has already been downloaded");
    log.push_back("@F@" + base + ".mp4");
    return;
  }
  if (kind == 1) {
    log.push_back("ERROR: [youtube] " + id + ": Video unavailable. This video is not available in your country");
    return;
  }
  // Decided by the item's number and not by a draw: items 3, 6, 9 and so on have subtitles if they
  // get this far.
  const bool subs = item % 3 == 0;
  if (subs) {
    log.push_back("[info] " + id + ": Downloading subtitles: ko");
    log.push_back("[info] Writing video subtitles to: " + base + ".ko.vtt");
    progress(dice, log, item, items, title, 3);
  }
  log.push_back("[info] " + id + ": Downloading 1 format(s): 137+140");
  log.push_back("[download] Destination: " + base + ".f137.mp4");
  // Video and audio are separate files, each with its own size and closing line. The 350 to 750
  // video steps make up the bulk of the log.
  progress(dice, log, item, items, title, dice.between(350, 750));
  log.push_back("[download] Destination: " + base + ".f140.m4a");
  progress(dice, log, item, items, title, dice.between(40, 120));
  log.push_back("[Merger] Merging formats into \"" + base + ".mp4\"");
  log.push_back(tagged("@P@", std::string("started"), std::string("Merger")));
  log.push_back(tagged("@P@", std::string("finished"), std::string("Merger")));
  log.push_back("Deleting original file " + base + ".f137.mp4 (pass -k to keep)");
  log.push_back("Deleting original file " + base + ".f140.m4a (pass -k to keep)");
  if (subs) {
    log.push_back(tagged("@P@", std::string("started"), std::string("FFmpegSubtitlesConvertor")));
    log.push_back("[SubtitlesConvertor] Converting subtitles");
    log.push_back("Deleting original file " + base + ".ko.vtt (pass -k to keep)");
    log.push_back(tagged("@P@", std::string("finished"), std::string("FFmpegSubtitlesConvertor")));
  }
  log.push_back(tagged("@P@", std::string("started"), std::string("MoveFiles")));
  log.push_back(tagged("@P@", std::string("finished"), std::string("MoveFiles")));
  // The final-file tag is followed by the path with no separator, unlike the tagged lines above.
  // The video comes before its subtitle.
  log.push_back("@F@" + base + ".mp4");
  if (subs) log.push_back("@F@" + base + ".ko.srt");
}

// Splits milliseconds into clock fields: 3723004 becomes 01:02:03,004. The hours do not wrap. The
// casts match %llu, since std::uint64_t need not be unsigned long long.
std::string srt_time(std::uint64_t ms) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu,%03llu", static_cast<unsigned long long>(ms / 3'600'000),
                static_cast<unsigned long long>(ms / 60'000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return buf;
}

// A caption word as the converter leaves it: now and then coloured, an escaped mark.
std::string caption_word(Dice& dice) {
  // The checks run in order and stop at the first hit, so the number of draws varies: one for the
  // ampersand, two for the double arrow, four for a coloured or plain word.
  if (dice.one_in(40)) return "&amp;";
  if (dice.one_in(60)) return "&gt;&gt;";
  if (dice.one_in(6)) return "<font color=\"#E5E5E5\">" + std::string(dice.word()) + "</font>";
  return std::string(dice.word());
}

std::string vtt_time(std::uint64_t ms) {
  std::string time = srt_time(ms);
  // Index 8 is the comma only while the hours have two digits, so times must stay below 100 hours.
  time[8] = '.';
  return time;
}

// The line as shown while it is spoken: each word after the first with its own time.
std::string timed(const std::vector<std::string>& words, std::uint64_t start, std::uint64_t step) {
  // The first word has no time of its own, and the list must not be empty. With start 160 and step
  // 200 the second word is marked 00:00:00.360.
  std::string line = words[0];
  for (std::size_t i = 1; i < words.size(); ++i)
    (((line += '<') += vtt_time(start + i * step)) += "><c> ") += words[i] + "</c>";
  return line;
}

// Joins the first count words; count must not exceed the list's size.
std::string joined(const std::vector<std::string>& words, std::size_t count) {
  std::string line;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) line += ' ';
    line += words[i];
  }
  return line;
}

class SrtWriter {
 public:
  void cue(std::uint64_t start, std::uint64_t end, std::string_view first, std::string_view second) {
    (text_ += std::to_string(++number_)) += '\n';
    text_ += srt_time(start) + " --> " + srt_time(end) + '\n';
    // An empty first row is left out, but a single space is written as a row of its own. The blank
    // line after the second row ends the cue.
    if (!first.empty()) (text_ += first) += '\n';
    (text_ += second) += "\n\n";
  }
  // Moves the text out, so it belongs at the very end of the writing.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  // Raised before it is written, so cues are numbered from 1.
  std::uint64_t number_ = 0;
};

}  // namespace

std::vector<std::string> engine_log(std::uint64_t seed, int items) {
  Dice dice(seed);
  std::vector<std::string> log;
  log.push_back("[youtube:tab] Extracting URL: https://www.youtube.com/playlist?list=PLbench");
  log.push_back("[youtube:tab] PLbench: Downloading webpage");
  log.push_back("[download] Downloading playlist: " + words(dice, 4));
  log.push_back("[youtube:tab] Playlist: Downloading " + std::to_string(items) + " items of " + std::to_string(items));
  // Items count from 1, as the "item N of M" messages and the subtitle choice expect.
  for (int item = 1; item <= items; ++item) playlist_item(dice, log, item, items);
  log.push_back("[download] Finished downloading playlist: " + words(dice, 4));
  return log;
}

std::vector<std::string> error_log(std::uint64_t seed, int lines) {
  // A sequence of its own: changes to the playlist log leave these lines as they are, even with
  // the same seed.
  Dice dice(seed);
  std::vector<std::string> log;
  for (int i = 0; i < lines; ++i)
    log.push_back("ERROR: [youtube] " + video_id(dice) + ": " + words(dice, dice.between(4, 16)));
  return log;
}

// Automatic captions as the engine converts them: most caption lines grow word by word,
// the others show below the one before it; each then shows alone for a moment. Now and
// then the whole line carries its words' own timing tags, or a cue repeats only its tail.
std::string rolling_srt(std::uint64_t seed, int seconds) {
  Dice dice(seed);
  SrtWriter srt;
  std::string previous = " ";
  std::uint64_t clock = 160;
  const std::uint64_t until = static_cast<std::uint64_t>(seconds) * 1000;
  // Checked only between captions, so the last one may run past the requested length.
  while (clock < until) {
    // At least 11 words, which the growing loop and the two-word tail below rely on.
    std::vector<std::string> words(dice.between(11, 21));
    for (std::string& word : words) word = caption_word(dice);
    if (dice.one_in(3)) words.back() += '.';
    else if (dice.one_in(12)) words.back() += '?';
    const std::string line = joined(words, words.size());
    const std::uint64_t step = dice.between(200, 380);
    // Most lines grow word by word first, alone; the others come whole below the last.
    if (!dice.one_in(4)) {
      const bool with_times = !dice.one_in(3);
      // Kept fixed while clock moves on, so a word's tag equals the start of the cue that first
      // shows it: word i appears at start + i * step.
      const std::uint64_t start = clock;
      // Stops one word short, because the cue after this block shows the complete line. A line of
      // 11 words gives 10 growing cues here.
      for (std::size_t shown = 1; shown < words.size(); ++shown) {
        const std::vector<std::string> part(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(shown));
        srt.cue(clock, clock + step, " ", with_times ? timed(part, start, step) : joined(words, shown));
        clock += step;
      }
      // A line that grew alone has nothing above it, so its complete cue gets a blank upper row
      // instead of the caption before.
      previous = std::string(1, ' ');
    }
    srt.cue(clock, clock + step, previous, dice.one_in(3) ? timed(words, clock, step) : line);
    clock += step;
    // For 10 ms the finished line stands alone in the upper row, where the next caption may show
    // it again through previous.
    srt.cue(clock, clock + 10, line, " ");
    clock += 10;
    if (dice.one_in(10)) {
      // The repeated tail is the last two words, shown for 300 ms.
      srt.cue(clock, clock + 300, " ", joined({words.end()[-2], words.back()}, 2));
      clock += 300;
    }
    // About one caption in eight is followed by a silence of 2.2 to 6 seconds.
    if (dice.one_in(8)) clock += dice.between(2'200, 6'000);
    previous = line;
  }
  return srt.take();
}

}  // namespace dabori::bench
