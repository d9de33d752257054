// The history of downloads and the jobs held from an earlier run.
#include <algorithm>
#include <stdexcept>

#include "app/engine/engine.h"
#include "app/store/store.h"
#include "app/web/app_state.h"
#include "app/web/endpoints.h"
#include "base/failure.h"

namespace dabori::endpoints {

namespace {

constexpr const char* NO_SUCH_ENTRY = "그 기록을 찾을 수 없습니다.";
constexpr const char* NOT_HELD = "이어 받을 작업을 찾을 수 없습니다.";
constexpr const char* BAD_OUTCOME = "알 수 없는 결과 구분입니다.";
constexpr const char* BAD_CURSOR = "기록의 다음 쪽 표시가 올바르지 않습니다. 처음부터 다시 불러 주세요.";

Json option_of(const Json& options, const char* key) {
  const auto it = options.find(key);
  return it == options.end() ? Json() : *it;
}

// The files of an entry that are still where they were saved.
Json present_files(const std::vector<std::string>& files) {
  Json present = Json::array();
  for (const std::string& file : files) {
    std::error_code ec;
    if (fs::exists(from_utf8(file), ec)) present.push_back(file);
  }
  return present;
}

Json entry_record(const StoredJob& job) {
  return Json{
      {"id", job.id},
      {"url", job.url},
      {"title", job.title},
      {"stage", job.stage},
      {"state", job.state},
      {"phase", job.phase},
      {"mode", option_of(job.options, "mode")},
      {"quality", option_of(job.options, "quality")},
      {"folder", to_utf8(download_folder(option_of(job.options, "outdir")))},
      {"files", job.files},
      {"present", present_files(job.files)},
      {"size", job.size},
      {"height", job.height ? Json(*job.height) : Json()},
      {"error", job.error},
      {"warning", job.warning},
      {"created", job.created},
      {"finished", job.finished ? Json(*job.finished) : Json()},
      {"audio_format", audio_format_in(job.options).name},
  };
}

int page_size(const Json& body) {
  const Json& limit = number_or_null(body, "limit");
  if (!limit.is_number()) return 50;
  return static_cast<int>(std::clamp(limit.get<double>(), 1.0, static_cast<double>(Store::MAX_PAGE)));
}

}  // namespace

Reply history(AppState& app, const Json& body) {
  HistoryQuery query{text_or_empty(body, "search"), text_or_empty(body, "outcome"), text_or_empty(body, "cursor"),
                     page_size(body)};
  // A job the page has just seen end is in the history it asks for next.
  app.keep_all_heard();
  HistoryPage page;
  try {
    page = app.store().history(query);
  } catch (const std::invalid_argument&) {
    throw Failure(query.cursor.empty() ? BAD_OUTCOME : BAD_CURSOR, Failure::Kind::bad_request);
  }
  Json entries = Json::array();
  for (const StoredJob& job : page.entries) entries.push_back(entry_record(job));
  return ok_reply(Json{{"entries", std::move(entries)}, {"next", page.next.empty() ? Json() : Json(page.next)}});
}

// Written before the reply: the page that reloads the list no longer finds it.
Reply history_remove(AppState& app, const Json& body) {
  app.store().forget(job_id(body));
  app.store().flush();
  return ok_reply();
}

Reply history_clear(AppState& app, const Json&) {
  app.store().forget_all();
  app.store().flush();
  return ok_reply();
}

// A new job for the entry's link with the options it had.
Reply history_again(AppState& app, const Json& body) {
  const std::optional<StoredJob> entry = app.store().entry(job_id(body));
  if (!entry) throw Failure(NO_SUCH_ENTRY, Failure::Kind::not_found);
  const auto job = app.manager().add(entry->url, std::make_shared<const Json>(entry->options));
  app.keep_all_heard();
  return ok_reply(Json{{"id", job->id}});
}

Reply resume(AppState& app, const Json& body) {
  if (!app.manager().resume(job_id(body))) throw Failure(NOT_HELD, Failure::Kind::not_found);
  return ok_reply();
}

}  // namespace dabori::endpoints
