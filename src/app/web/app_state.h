// The program's state in one owner: the folders, the tools' upkeep, the job manager and the
// store that keeps every job.
// src/main builds one and hands it to the routes, as it hands them the desktop services;
// tests build their own.
#pragma once

#include <memory>

#include "app/engine/engine.h"
#include "app/maint/maint.h"
#include "app/settings/settings.h"
#include "app/store/store.h"

namespace dabori {

class AppState {
 public:
  // The manager's slot count is the saved one; the outside hosts are the build's.
  explicit AppState(Folders folders);
  AppState(Folders folders, std::shared_ptr<Maintenance> maintenance, std::shared_ptr<Manager> manager);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const Folders& folders() const { return folders_; }
  Maintenance& maintenance() { return *maintenance_; }
  Manager& manager() { return *manager_; }
  Store& store() { return *store_; }

  // The jobs the last run ended with, back in the queue (held when the setting is off).
  void restore_queue();
  // Waits until every job change so far is written to the store.
  void keep_all_heard();
  // Ends every job and its engine; from then on no job starts. The store keeps the jobs
  // still waiting or running as they were, for the next start. May be repeated.
  void shutdown();

 private:
  const Folders folders_;
  const std::shared_ptr<Maintenance> maintenance_;
  const std::shared_ptr<Manager> manager_;
  const std::shared_ptr<Store> store_;  // in the data folder, made by the constructor
  const std::shared_ptr<StoreKeeper> keeper_;
};

}  // namespace dabori
