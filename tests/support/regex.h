// <regex> for the tests. GCC 12 warns falsely inside it when optimising (its bug 105562),
// which -Werror would turn into a failed build.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
