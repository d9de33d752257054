#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/engine.h"
#include "app/engine/links.h"
#include "app/maint/maint.h"
#include "app/web/endpoints.h"
#include "base/failure.h"
#include "base/json_writer.h"
#include "base/text.h"

namespace dabori::endpoints {

namespace {

constexpr const char* NO_SUCH_JOB = "그 항목을 찾을 수 없습니다.";
constexpr const char* NO_SUB_TEXT = "복사할 자막 글이 없습니다.";
// How much of a line without a link its refusal quotes.
constexpr std::size_t QUOTED_CHARS = 40;

std::string no_link_in(std::string_view line) {
  std::string quoted(first_code_points(line, QUOTED_CHARS));
  if (quoted.size() < line.size()) quoted += "…";
  return "이 줄에서 영상 주소를 찾지 못했습니다: \"" + quoted +
         "\"\nhttps://로 시작하는 주소를 붙여 넣어 주세요.";
}

// The trimmed, non-empty lines of "urls", in order and with repeats.
std::vector<std::string> lines_of(const Json& body) {
  std::vector<std::string> lines;
  for (const std::string& entry : texts_or_none(body, "urls")) {
    std::string line = trim_space(entry);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// The engine's --playlist-items: numbers and ranges ("1-3,7"), for one playlist link; the
// length stays far within a Windows command line.
constexpr std::size_t MOST_ITEM_CHARS = 16000;
constexpr const char* BAD_ITEMS = "받을 재생목록 항목은 \"1-3,7\"처럼 번호와 범위로 적어 주세요.";
constexpr const char* ITEMS_TOO_LONG =
    "고른 항목이 너무 여기저기 흩어져 있습니다. 이어진 항목을 고르거나 두 번에 나누어 받아 주세요.";
constexpr const char* ITEMS_OF_ONE_LINK = "재생목록의 항목은 재생목록 주소 하나에만 고를 수 있습니다.";

bool is_item_list(std::string_view items) {
  bool digits = false;  // the current number has a digit
  bool range = false;   // the current piece has its hyphen
  for (const char c : items) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '-' && digits && !range) {
      digits = false;
      range = true;
    } else if (c == ',' && digits) {
      digits = false;
      range = false;
    } else {
      return false;
    }
  }
  return digits;
}

void check_item_choice(const std::string& items, std::size_t links) {
  if (!is_item_list(items)) throw Failure(BAD_ITEMS, Failure::Kind::bad_request);
  if (items.size() > MOST_ITEM_CHARS) throw Failure(ITEMS_TOO_LONG, Failure::Kind::bad_request);
  if (links != 1) throw Failure(ITEMS_OF_ONE_LINK, Failure::Kind::bad_request);
}

// The saved settings plus the request's per-download keys that carry a value.
Json options_of(const Folders& folders, const Json& body) {
  Json options = save_config(folders, body);
  for (const std::string& key : EXTRA_KEYS) {
    if (const auto it = body.find(key); it != body.end() && json_truthy(*it)) options[key] = *it;
  }
  return options;
}

// What the page tells of the store: the last failed write, and how its file was opened.
// Written as text: a poll builds no JSON value for it.
void append_library_record(std::string& text, Store& store) {
  JsonTextObject record(text);
  record.member("failure", store.write_failure());
  record.member("notice", store.notice());
  record.end();
}

}  // namespace

// {"ok": true, "jobs": records, "maint": the task record, "library": the store's record,
// "version", "full", "removed"}: with "since" the version of an earlier reply, only the
// records changed after it (see Manager::records_since). Assembled from the records' kept
// text rather than built and serialized anew on every poll.
Reply jobs(AppState& app, const Query& query) {
  const auto since = query.find("since");
  const Manager::JobList list = app.manager().records_since(since == query.end() ? "" : since->second);
  std::string text;
  text.reserve(list.records->size() + 512);
  text += R"({"ok":true,"jobs":)";
  text += *list.records;
  text += R"(,"maint":)";
  text += *app.maintenance().maint_text();
  text += R"(,"library":)";
  append_library_record(text, app.store());
  text += R"(,"version":)";
  append_json(text, list.version);
  text += R"(,"full":)";
  append_json(text, list.full);
  text += R"(,"removed":)";
  append_json(text, list.removed);
  text += '}';
  return Reply::serialized(200, std::move(text));
}

Reply download(AppState& app, const Json& body) {
  const std::vector<std::string> lines = lines_of(body);
  if (lines.empty()) throw Failure(EMPTY_LINK, Failure::Kind::bad_request);
  for (const std::string& line : lines) check_link(line);
  // Every link of every line, each video once, whatever form its link takes.
  std::vector<std::string> links;
  std::set<std::string> videos;
  for (const std::string& line : lines) {
    const std::vector<std::string> found = links_in_text(line);
    if (found.empty()) throw Failure(no_link_in(line), Failure::Kind::bad_request);
    for (const std::string& link : found)
      if (videos.insert(video_key(link)).second) links.push_back(link);
  }
  check_settings(body);
  const std::string items = text_or_empty(body, "playlist_items");
  if (!items.empty()) check_item_choice(items, links.size());
  const auto options = std::make_shared<const Json>(options_of(app.folders(), body));
  Json ids = Json::array();
  for (const std::string& link : links) {
    // A choice of items is a download of its own, even beside another of the same list.
    Manager& manager = app.manager();
    ids.push_back((items.empty() ? manager.add_once(link, options) : manager.add(link, options))->id);
  }
  // The page is told of jobs that a kill at any moment from now on leaves in the store.
  app.keep_all_heard();
  return ok_reply(Json{{"ids", std::move(ids)}});
}

Reply subtext(AppState& app, const Json& body) {
  const std::shared_ptr<Job> job = app.manager().get(job_id(body));
  if (!job) throw Failure(NO_SUCH_JOB, Failure::Kind::not_found);
  const std::string text = job->sub_text();
  if (text.empty()) throw Failure(NO_SUB_TEXT, Failure::Kind::declined);
  return ok_reply(Json{{"text", text}, {"chars", dabori::code_points(text)}});
}

Reply cancel(AppState& app, const Json& body) {
  app.manager().cancel(job_id(body));
  return ok_reply();
}

Reply remove(AppState& app, const Json& body) {
  app.manager().remove(job_id(body));
  return ok_reply();
}

Reply clear(AppState& app, const Json&) {
  app.manager().clear_finished();
  return ok_reply();
}

}  // namespace dabori::endpoints
