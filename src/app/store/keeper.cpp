// The store's one input, the job events, and the queue it gives back at the next start.
#include "app/store/store.h"
#include "base/clock.h"

namespace dabori {

void StoreKeeper::keep(const JobEvent& event) {
  if (closed_) return;
  store_->keep(stored_job_of(event, now_seconds()));
}

void StoreKeeper::close() {
  closed_ = true;
  store_->flush();
}

void restore_unfinished(Manager& manager, Store& store, bool start) {
  for (StoredJob& stored : store.unfinished()) {
    manager.restore(KeptJob{stored.id, stored.url, stored.title, std::make_shared<const Json>(std::move(stored.options)),
                            stored.created},
                    start);
  }
}

}  // namespace dabori
