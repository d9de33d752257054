/*
 * Turns the bench job list into a scripted engine. Blocks of links are read from a text file, each
 * link is parsed into a number and a kind, and the kind picks what the engine plays for it:
 * progress lines, merge messages, files, an error exit or a long repeat. The output is gathered in
 * a Steps value and registered in one Script, which is written only after all links are handled,
 * so a malformed link throws before the engine exists. Download and postprocess lines take their
 * tags and separator from app/engine/progress.h.
 */
#include "bench_engine.h"

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "app/engine/progress.h"
#include "support/stand_in.h"

namespace dabori::bench {

namespace {

using progress::Download;
using test::Steps;

// Picked by link number modulo 8, so link 10 gets the third title. Reordering or resizing the list
// renames the scripted files.
constexpr std::array<std::string_view, 8> TITLES = {
    "서울 야경 산책 4K 브이로그 | 한강 공원에서 남산 타워까지",
    "집에서 만드는 김치찌개 황금 레시피 (재료 손질부터 끓이기까지)",
    "초보자를 위한 파이썬 강의 3강 - 함수와 모듈 완벽 정리",
    "[라이브 다시보기] 주말 밤 재즈 피아노 연주 모음",
    "제주도 한 달 살기 브이로그 EP.7 | 오름과 바다",
    "아이폰 카메라 설정 꿀팁 10가지 총정리",
    "역사 다큐멘터리 - 조선의 과학 기술 1부",
    "하루 10분 홈트레이닝 | 전신 스트레칭 루틴",
};

constexpr std::string_view SUBTITLE =
    "1\n00:00:01,000 --> 00:00:03,000\n안녕하세요, 오늘의 영상을 시작하겠습니다.\n\n"
    "2\n00:00:06,000 --> 00:00:08,000\n끝까지 봐 주셔서 감사합니다.\n";

constexpr int PLAYLIST_ITEMS = 24;
constexpr double HANG_SECONDS = 3600;
// How often an engine that never ends reports its progress.
constexpr double PROGRESS_EVERY = 0.02;

// What a link says: benchNN and its kind.
struct Link {
  std::string url;
  long number;
  std::string kind;
  // Built from number once the link is parsed, hence the empty default.
  std::string title{};
};

// A link ending in v=bench10&kind=subs gives number 10, kind "subs" and the title at index 10 % 8
// = 2 with " #10" appended. The suffix keeps titles apart when two links share the same text.
Link parse_link(const std::string& url) {
  constexpr std::string_view ID_MARK = "v=bench", KIND_MARK = "&kind=";
  const std::size_t id = url.find(ID_MARK);
  const std::size_t kind = url.find(KIND_MARK);
  if (id == std::string::npos || kind == std::string::npos) throw std::runtime_error("not a bench link: " + url);
  const std::size_t digits = id + ID_MARK.size();
  // The kind runs to the end of the url, so it must be the last parameter. std::stol throws if no
  // number follows the mark.
  Link link{.url = url, .number = std::stol(url.substr(digits, kind - digits)), .kind = url.substr(kind + KIND_MARK.size())};
  link.title = std::string(TITLES[static_cast<std::size_t>(link.number) % TITLES.size()]) + " #" +
               std::to_string(link.number);
  return link;
}

// A download line; the fields not given are "NA".
std::string download_line(const std::vector<std::pair<Download, std::string>>& given) {
  std::vector<std::string> fields(progress::DOWNLOAD_FIELDS.size(), "NA");
  // Positions from at count from one, the slots from zero. A field given twice keeps its last
  // value.
  for (const auto& [field, value] : given) fields[progress::at(field) - 1] = value;
  std::string line(progress::DOWNLOAD_TAG);
  for (const std::string& field : fields) line += progress::SEP + field;
  return line;
}

// Which playlist item a file is: "NA" for both on a single video.
struct Item {
  std::string index = "NA";
  std::string count = "NA";
};

// The progress lines of one file, `lines` of them.
void downloading(Steps& steps, const Link& link, long size, int lines, const Item& item = {}) {
  for (int k = 1; k <= lines; ++k) {
    // Multiplying before dividing makes the last line report exactly the full size: 73400320 bytes
    // in 20 lines start at 3670016 and end at 73400320, while the eta falls from 19 to 0.
    steps.line(download_line({{Download::status, "downloading"},
                              {Download::downloaded, std::to_string(size * k / lines)},
                              {Download::total, std::to_string(size)},
                              {Download::speed, std::to_string(2000000 + k * 1000) + ".25"},
                              {Download::eta, std::to_string(lines - k)},
                              {Download::playlist_index, item.index},
                              {Download::entries, item.count},
                              {Download::title, link.title}}));
  }
}

void downloaded(Steps& steps, const Link& link, long size, int lines, const Item& item = {}) {
  downloading(steps, link, size, lines, item);
  steps.line(download_line({{Download::status, "finished"},
                            {Download::downloaded, std::to_string(size)},
                            {Download::total, std::to_string(size)},
                            {Download::playlist_index, item.index},
                            {Download::entries, item.count},
                            {Download::title, link.title}}));
}

// The merged file, as the engine reports it: the merger's lines, then the final file.
void merge(Steps& steps, const std::string& name) {
  const auto merger = [](const char* status) {
    return std::string(progress::POSTPROCESS_TAG) + progress::SEP + status + progress::SEP + "Merger";
  };
  steps.line("[Merger] Merging formats into \"{out}/" + name + "\"")
      .line(merger("started"))
      .line(merger("finished"))
      .save(name);
}

Steps opening(const Link& link) {
  const std::string id = "bench" + std::to_string(link.number);
  return Steps()
      .line("[youtube] Extracting URL: " + link.url)
      .line("[youtube] " + id + ": Downloading webpage")
      .line("[info] " + id + ": Downloading 1 format(s): 137+140");
}

// The link's rule; a subtitle link has one more before it, for a run that skips the video.
void add_rules(test::Script& script, const Link& link) {
  // Each known kind appends to these same steps, and the rule for the plain link is registered
  // once at the end.
  Steps steps = opening(link);
  if (link.kind == "video") {
    downloaded(steps, link, 73400320, 20);
    merge(steps, link.title + ".mp4");
  } else if (link.kind == "subs") {
    steps.line("[info] Writing video subtitles to: {out}/" + link.title + ".ko.vtt")
        .write("{out}/" + link.title + ".ko.srt", std::string(SUBTITLE));
    // Registered while the steps hold only the opening and the subtitle; the video's lines are
    // added after this call.
    script.on({.arg = "--skip-download", .url = link.url}, steps);
    downloaded(steps, link, 41943040, 20);
    merge(steps, link.title + ".mp4");
  } else if (link.kind == "list") {
    for (int item = 1; item <= PLAYLIST_ITEMS; ++item) {
      downloaded(steps, link, 31457280, 5, {std::to_string(item), std::to_string(PLAYLIST_ITEMS)});
      // The item number in the name keeps the 24 files of one link apart.
      merge(steps, link.title + " - " + std::to_string(item) + "화.mp4");
    }
  } else if (link.kind == "fail") {
    steps.line("ERROR: [youtube] bench" + std::to_string(link.number) +
               ": Video unavailable. This video has been removed by the uploader")
        .exit(1);
  } else if (link.kind == "hang") {
    // It never ends and keeps reporting, as a real engine does: the table changes all along.
    downloading(steps, link, 209715200, 8);
    // The repeat is finite: 3600 / 0.02 gives 180000 reports, an hour's worth. The text brings its
    // own newline, unlike the ones passed to line.
    steps.every(PROGRESS_EVERY, static_cast<long>(HANG_SECONDS / PROGRESS_EVERY),
                download_line({{Download::status, "downloading"},
                               {Download::downloaded, "104857600"},
                               {Download::total, "209715200"},
                               {Download::speed, "2500000.5"},
                               {Download::eta, "42"},
                               {Download::title, link.title}}) + "\n");
  } else {
    throw std::runtime_error("unknown kind of bench link: " + link.url);
  }
  script.on({.url = link.url}, steps);
}

}  // namespace

std::vector<Request> read_requests(const fs::path& jobs_file) {
  std::ifstream in(jobs_file);
  if (!in) throw std::runtime_error("cannot read " + jobs_file.string());
  // Starting with one empty request keeps back() valid from the first line on.
  std::vector<Request> requests(1);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('#')) continue;
    if (line.empty()) {
      // Blank lines end a block only when it has links, so several in a row, or some at the top,
      // add no empty requests.
      if (!requests.back().urls.empty()) requests.emplace_back();
      continue;
    }
    std::istringstream fields(line);
    std::string mode, url;
    fields >> mode >> url;
    // Each line sets the mode again, so the last line of a block decides it for all the block's
    // links.
    requests.back().mode = mode;
    requests.back().urls.push_back(url);
  }
  // Drops the request opened by a trailing blank line; a file without links gives an empty list.
  if (requests.back().urls.empty()) requests.pop_back();
  return requests;
}

void write_bench_engine(const fs::path& target, const std::vector<Request>& requests) {
  test::Script script;
  for (const Request& request : requests) {
    for (const std::string& url : request.urls) add_rules(script, parse_link(url));
  }
  test::write_stand_in(target, script, STAND_IN_EXE);
}

}  // namespace dabori::bench
