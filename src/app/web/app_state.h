// The program's state in one owner: the folders, the tools' upkeep and the job manager.
// src/main builds one and hands it to the routes, as it hands them the desktop services;
// tests build their own.
#pragma once

#include <memory>

#include "app/engine/engine.h"
#include "app/maint/maint.h"
#include "app/settings/settings.h"

namespace dabori {

class AppState {
 public:
  // The manager's slot count is the saved one; the outside hosts are the build's.
  explicit AppState(Folders folders);
  AppState(Folders folders, std::shared_ptr<Maintenance> maintenance, std::shared_ptr<Manager> manager);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const Folders& folders() const { return folders_; }
  Maintenance& maintenance() { return *maintenance_; }
  Manager& manager() { return *manager_; }

  // Ends every job and its engine; from then on no job starts. May be repeated.
  void shutdown() { manager_->shutdown_all(); }

  // The download history (a store of its own) joins here: made from the folders, and
  // registered with manager().add_observer() before the server opens.

 private:
  const Folders folders_;
  const std::shared_ptr<Maintenance> maintenance_;
  const std::shared_ptr<Manager> manager_;
};

}  // namespace dabori
