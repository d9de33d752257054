// The notice when a batch of downloads has ended: one for the batch, never one per job.
// A batch is the jobs that ran or waited together: it begins when a job joins an empty
// queue and ends when the last of them has ended.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>

#include "app/engine/engine.h"

namespace dabori {

struct BatchEnd {
  std::size_t done = 0;    // done, also with files kept or part of what was asked
  std::size_t failed = 0;  // canceled jobs count as neither
  bool operator==(const BatchEnd&) const = default;
};

std::string batch_end_text(const BatchEnd& end);

// Hears the manager's job events and hands each ended batch to `ended`, on the events'
// thread, when the setting "batch_notice" is on. A batch whose last job was canceled is not
// told: the user ended it, or the program's end did.
class BatchWatch : public JobObserver {
 public:
  BatchWatch(Folders folders, std::function<void(const BatchEnd&)> ended);

  void job_added(const JobEvent& event) override;
  void job_changed(const JobEvent& event) override;
  void job_ended(const JobEvent& event) override;

 private:
  void joined(const JobEvent& event);

  const Folders folders_;
  const std::function<void(const BatchEnd&)> ended_;
  // The events' thread alone touches these.
  std::set<std::string> open_;  // ids of the batch's jobs not yet ended
  BatchEnd counted_;
};

}  // namespace dabori
