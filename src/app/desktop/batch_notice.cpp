/*
 * Keeps the ids of jobs that wait or run, tallies outcomes as they end, and reports the totals
 * once the set is empty. Added and changed events both feed the set, where a repeated id has no
 * effect.
 */
#include "app/desktop/batch_notice.h"

namespace dabori {

std::string batch_end_text(const BatchEnd& end) {
  return "받기가 끝났습니다 · 완료 " + std::to_string(end.done) + "개 · 실패 " + std::to_string(end.failed) + "개";
}

BatchWatch::BatchWatch(Folders folders, std::function<void(const BatchEnd&)> ended)
    : folders_(std::move(folders)), ended_(std::move(ended)) {}

// A held job of an earlier run waits for the user, not in the queue: it joins a batch
// when it starts.
void BatchWatch::joined(const JobEvent& event) {
  const bool waits_in_queue = event.fields.state == JobState::queued && !event.fields.held;
  if (waits_in_queue || event.fields.state == JobState::running) open_.insert(event.id);
}

void BatchWatch::job_added(const JobEvent& event) { joined(event); }

void BatchWatch::job_changed(const JobEvent& event) { joined(event); }

void BatchWatch::job_ended(const JobEvent& event) {
  // An id that never joined, or has already ended, stops here, so a repeated end event is not
  // counted twice.
  if (open_.erase(event.id) == 0) return;
  switch (event.fields.stage()) {
    case Stage::done:
    case Stage::skipped:
    case Stage::partial: ++counted_.done; break;
    case Stage::failed: ++counted_.failed; break;
    default: break;
  }
  if (!open_.empty()) return;
  // Copied and reset before the canceled check, so the next batch starts from zero even when this
  // one goes unreported.
  const BatchEnd end = counted_;
  counted_ = {};
  if (event.fields.state == JobState::canceled) return;
  if (json_truthy(load_config(folders_)["batch_notice"])) ended_(end);
}

}  // namespace dabori
