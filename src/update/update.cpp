#include "update/update.h"

namespace dabori {

// The self-update arrives with its own release; until then start-up goes straight on.
void run_gate(std::optional<bool>) {}

}  // namespace dabori
