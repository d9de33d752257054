// The application shell: start-up in its fixed order, the serving loop, shutdown.
#pragma once

#include "app/settings/settings.h"

namespace dabori {

// The core's initialisation: allocator, UTF-8 streams, error mode; the folders of this run.
Folders init_core();

// The whole process; returns the exit code.
int app_main(int argc, char** argv);

}  // namespace dabori
