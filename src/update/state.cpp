/*
 * Keeps the attempt record, a small JSON object on disk that carries the target, its tries and its
 * flags from one start to the next. Changes load the whole record, alter it in memory and write it
 * back. A missing file or content that is no object reads as an empty record.
 */
#include <system_error>

#include "update/record.h"
#include "update/update.h"

namespace dabori {

namespace {

constexpr auto REPLACE = nlohmann::ordered_json::error_handler_t::replace;

// Puts a blank after commas and colons, which the compact dump leaves out: {"target": "2.0",
// "tries": 1}. Invalid UTF-8 is replaced, where the default handler would throw.
void append_value(std::string& out, const Json& value) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += Json(key).dump(-1, ' ', false, REPLACE);
      out += ": ";
      append_value(out, member);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      append_value(out, value[i]);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, REPLACE);
  }
}

}  // namespace

std::string state_bytes(const Json& record) {
  std::string out;
  append_value(out, record);
  return out;
}

Json load_state() {
  const std::optional<std::string> bytes = read_file(STATE_PATH());
  if (!bytes) return Json::object();
  Json record = parse_json(*bytes);
  return record.is_object() ? record : Json::object();
}

void save_state(const Json& record) {
  try {
    write_file_whole(STATE_PATH(), state_bytes(record));
  } catch (...) {
    // An unwritten record leaves the attempt uncounted; nothing else is reported.
  }
}

Json note_attempt(const std::string& target, double now) {
  Json record = load_state();
  if (same_text(record, "target", target)) {
    record["tries"] = record.value("tries", 0LL) + 1;
  } else {
    Json fresh = {{"target", target}, {"tries", 1}};
    // A new target drops the old flags but keeps seen, so a notice already given is not repeated.
    if (member_set(record, "seen")) fresh["seen"] = record["seen"];
    record = std::move(fresh);
  }
  record["ts"] = now;
  save_state(record);
  log("설치 시도 target=" + target + " tries=" + json_text(record["tries"]));
  return record;
}

bool clear_state_if_done() {
  const Json record = load_state();
  if (!member_set(record, "target")) return false;
  const std::string target_text = json_text(record["target"]);
  // Reaching or passing the target counts as done: a record for 2.1 goes when 2.1 runs and stays
  // while 2.0 does.
  if (ver_lt(APP_VERSION, target_text)) return false;
  log(std::string("설치 성공 확인 — 현재 v") + APP_VERSION + " (대상 " + target_text + "), 기록 삭제");
  std::error_code ec;
  fs::remove(STATE_PATH(), ec);
  // A file that cannot be deleted is emptied instead; without a target it no longer blocks
  // anything.
  if (ec) save_state(Json::object());
  return true;
}

}  // namespace dabori
