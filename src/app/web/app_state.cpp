#include "app/web/app_state.h"

namespace dabori {

AppState::AppState(Folders folders)
    : AppState(folders, Maintenance::make(folders), std::make_shared<Manager>(folders)) {}

AppState::AppState(Folders folders, std::shared_ptr<Maintenance> maintenance, std::shared_ptr<Manager> manager)
    : folders_(std::move(folders)),
      maintenance_(std::move(maintenance)),
      manager_(std::move(manager)),
      store_(Store::open(folders_.data / Store::FILE_NAME)),
      keeper_(std::make_shared<StoreKeeper>(store_)) {
  manager_->add_observer(keeper_);
  manager_->keep_engine_current(EngineRenewal::make(maintenance_));
  // Held by the check's thread: the manager only as long as it lives.
  maintenance_->update_outdated_engine_when([manager = std::weak_ptr<Manager>(manager_)] {
    const std::shared_ptr<Manager> jobs = manager.lock();
    return jobs && !jobs->working();
  });
}

AppState::~AppState() { manager_->remove_observer(keeper_); }

void AppState::restore_queue() {
  restore_unfinished(*manager_, *store_, json_truthy(load_config(folders_)["resume_unfinished"]));
}

void AppState::keep_all_heard() {
  manager_->flush_events();
  store_->flush();
}

void AppState::shutdown() {
  // What happened before the shutdown is kept; the cancels it makes are not, so the jobs
  // still waiting or running stay so in the store.
  manager_->flush_events();
  keeper_->close();
  manager_->shutdown_all();
}

}  // namespace dabori
