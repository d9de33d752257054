/*
 * Supplies the process id and refuses the hand-off by throwing, which run_installer_detached
 * reports as a failure.
 */
#include <stdexcept>

#include <unistd.h>

#include "update/handoff.h"

namespace dabori {

void start_helper(const fs::path&, const Env&) {
  throw std::runtime_error("설치 프로그램으로 넘기는 일은 Windows 에서만 합니다(cmd.exe 없음)");
}

long current_pid() { return static_cast<long>(getpid()); }

}  // namespace dabori
