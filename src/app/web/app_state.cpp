#include "app/web/app_state.h"

namespace dabori {

AppState::AppState(Folders folders)
    : AppState(folders, Maintenance::make(folders), std::make_shared<Manager>(folders)) {}

AppState::AppState(Folders folders, std::shared_ptr<Maintenance> maintenance, std::shared_ptr<Manager> manager)
    : folders_(std::move(folders)), maintenance_(std::move(maintenance)), manager_(std::move(manager)) {}

}  // namespace dabori
