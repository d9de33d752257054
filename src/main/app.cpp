#include "main/app.h"

namespace dabori {

void init_core() {}

int app_main(int, char**) { return 0; }

}  // namespace dabori
