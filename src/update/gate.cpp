/*
 * Runs the update decision at start-up and opens the progress window when nothing objects. Local
 * checks come before the server is asked, so a blocked start sends no request from here. Refusals
 * are logged, and some also lead to a notice.
 */
#include "update/gate.h"

namespace dabori {

namespace {

void show_notice(UpdateWindows& windows, const std::string& text) {
  try {
    windows.notice_box(text);
  } catch (const std::exception& e) {
    log("안내 창 실패: " + repr(e));
  }
}

bool decide_and_run(std::optional<bool> only_instance, UpdateWindows& windows) {
  if (const auto reason = local_block_reason(only_instance)) {
    log("자동 건너뜀 — " + *reason);
    return false;
  }
  const Json info = check();
  if (info.empty()) return false;
  if (const auto reason = server_block_reason(info)) {
    log("자동 건너뜀 — " + *reason);
    if (const auto text = pending_notice(info)) show_notice(windows, *text);
    return false;
  }
  log(std::string("자동 진행 — v") + APP_VERSION + " → v" + member_text(info, "latest_version"));
  ProgressFlow flow(info);
  windows.run_progress(flow);
  return false;
}

}  // namespace

bool run_gate(const Folders& folders, std::optional<bool> only_instance, UpdateWindows& windows) {
  // Must come first: the record and log paths are built from these folders.
  UPDATE_SITE.folders = folders;
  try {
    clear_state_if_done();
  } catch (...) {
    // A record that cannot be judged is left to the decision below.
  }
  // The site setting overrides even an unknown answer, which would otherwise block the update.
  if (UPDATE_SITE.assume_only_instance) only_instance = true;
  try {
    return decide_and_run(only_instance, windows);
  } catch (const std::exception& e) {
    log("업데이터 예외(무시하고 앱 시작): " + repr(e));
  } catch (...) {
    log("업데이터 예외(무시하고 앱 시작): Error: unknown failure");
  }
  return false;
}

}  // namespace dabori
