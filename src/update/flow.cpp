/*
 * Drives one update from download to hand-off while the window stays responsive. A detached worker
 * downloads and reports through the shared state; the UI thread polls that state on a timer and
 * alone touches the view. Success leads to the hand-off and the end of the process, while failure
 * is counted as an attempt and closes the window after a short message.
 */
#include <cstdio>
#include <thread>

#include "base/text.h"
#include "platform/platform.h"
#include "update/gate.h"

namespace dabori {

namespace {

constexpr int TICK_MS = 150;
constexpr int FAILURE_SHOWN_MS = 1500;

// 5242880 of 20971520 bytes reads as 25% and 5.0 MB. With an unknown total the percentage stays 0
// while the megabytes grow.
std::string download_status(long long got, long long total) {
  const double fraction = total > 0 ? static_cast<double>(got) / static_cast<double>(total) : 0.0;
  char text[96];
  std::snprintf(text, sizeof text, "받는 중… %d%%  (%.1f MB)", static_cast<int>(fraction * 100),
                static_cast<double>(got) / 1048576.0);
  return text;
}

void run_worker(std::shared_ptr<FlowShared> shared, std::string url, fs::path dest, std::string sha, double deadline,
                UpdateSite site) {
  const Progress on_pct = [&shared](long long got, long long total) {
    // Throwing from the progress call is what carries a cancel out of download, whose clean-up
    // then deletes the partial file.
    if (shared->cancel) throw std::runtime_error("사용자 취소");
    shared->got = got;
    shared->total = total;
  };
  try {
    download(url, dest, on_pct, sha, deadline, site);
    shared->phase = FlowShared::succeeded;
    return;
  } catch (const std::exception& e) {
    shared->err = repr(e);
  } catch (...) {
    shared->err = "Error: unknown failure";
  }
  // A cancel arrives as an exception too; the flag tells it from a real failure.
  shared->phase = shared->cancel ? FlowShared::cancelled : FlowShared::failed;
}

}  // namespace

ProgressFlow::ProgressFlow(const Json& info, double now)
    : target(trim_blanks(member_text(info, "latest_version"))),
      url(trim_blanks(member_text(info, "download"))),
      sha(sha_of(info)),
      dest(setup_dest(target)),
      deadline(now + _DOWNLOAD_DEADLINE) {}

std::string ProgressFlow::version_line() const { return std::string("v") + APP_VERSION + " → v" + target; }

void ProgressFlow::begin(ProgressView& view) {
  view_ = &view;
  // The worker owns copies of all it needs: after a skip it outlives the flow.
  std::thread(run_worker, shared_, url, dest, sha, deadline, UPDATE_SITE).detach();
  view_->after(TICK_MS, [this] { guarded([this] { tick(); }); });
}

void ProgressFlow::guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    log("업데이터 예외(무시하고 앱 시작): " + repr(e));
    view_->destroy();
  }
}

void ProgressFlow::tick() {
  // A skipped flow leaves here, so a cancel is never counted as an attempt below.
  if (shared_->cancel || done_) return;
  switch (shared_->phase.load()) {
    case FlowShared::running: {
      const long long got = shared_->got, total = shared_->total;
      view_->set_pct(total > 0 ? static_cast<double>(got) / static_cast<double>(total) : 0.0);
      view_->set_status(download_status(got, total), Tone::data);
      // Each step schedules only its successor, so polling ends by itself once the phase changes.
      view_->after(TICK_MS, [this] { guarded([this] { tick(); }); });
      return;
    }
    case FlowShared::succeeded:
      install();
      return;
    default:
      log("내려받기·검증 실패: " + shared_->err);
      note_attempt(target);
      show_failure("업데이트를 받지 못했습니다 — 평소대로 사용하시면 됩니다.");
  }
}

void ProgressFlow::show_failure(const std::string& status) {
  view_->set_status(status, Tone::bad);
  view_->after(FAILURE_SHOWN_MS, [this] { view_->destroy(); });
}

void ProgressFlow::install() {
  if (shared_->cancel) return;
  // From here on skip has no effect, until a failed hand-off clears the flag again.
  done_ = true;
  view_->set_status("설치 중… 잠시 후 새 버전이 자동으로 열립니다.", Tone::text);
  view_->set_pct(1.0);
  view_->flush();
  const auto [started, error] = UPDATE_SITE.hand_off(dest, target);
  if (!started) {
    done_ = false;
    log("설치 실행 실패: " + error);
    note_attempt(target);
    show_failure("설치를 시작하지 못했습니다 — 평소대로 사용하시면 됩니다.");
    return;
  }
  try {
    // A started installer counts as an attempt too. Otherwise one that leaves the version
    // unchanged would never reach the try limit.
    note_attempt(target);
  } catch (...) {
    // The script is running and waits for us to go: the program must end whatever happens.
  }
  // The script takes over; nothing of ours may run on, not even clean-up handlers.
  end_process(0);
}

void ProgressFlow::skip() {
  guarded([this] {
    if (done_) return;
    // The worker is not waited for; it meets the flag at its next progress report.
    shared_->cancel = true;
    log("사용자가 이번 실행의 자동 업데이트를 건너뜀");
    view_->destroy();
  });
}

}  // namespace dabori
