/*
 * Sets or unsets an environment variable for a scope, then puts back its earlier value or its
 * absence.
 */
#include "support/test_os.h"

namespace dabori::test {

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : name_(name), saved_(get_env(name)) {
  put(value);
}

ScopedEnv::~ScopedEnv() { put(saved_); }

void ScopedEnv::put(const std::optional<std::string>& value) const {
  if (value) {
    set_env(name_, *value);
  } else {
    unset_env(name_);
  }
}

}  // namespace dabori::test
