// Placeholder until the job manager lands.
#include "app/engine/engine.h"

namespace dabori {

std::shared_ptr<Manager> MANAGER;

Manager::Manager() : sem_(2) {}
void Manager::shutdown_all() {}

}  // namespace dabori
