/*
 * Copies the argc strings unchanged, leaving out argv's closing null pointer.
 */
#include "platform/arguments.h"

namespace dabori {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace dabori
