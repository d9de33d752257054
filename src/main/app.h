// The application shell: start-up in its fixed order, the serving loop, shutdown.
#pragma once

namespace dabori {

// The core's initialisation: UTF-8 streams, error mode, folders, MANAGER.
void init_core();

// The whole process; returns the exit code.
int app_main(int argc, char** argv);

}  // namespace dabori
