#include "main/window_module.h"

#include <dlfcn.h>

#include "base/path_text.h"
#include "platform/platform.h"

namespace dabori {

const WindowToolkit* load_window_toolkit(std::string& failure) {
  // By its full path beside the running program, never through a search path.
  const fs::path module = executable_path().parent_path() / "_internal" / WINDOW_MODULE_FILE;
  // Every symbol bound now: a module that does not fit the program fails here, not in a window.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    failure = std::string("창 모듈을 불러오지 못했습니다(") + dlerror() + ").";
    return nullptr;
  }
  using Entry = const WindowToolkit* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, WINDOW_TOOLKIT_ENTRY));
  if (!entry) {
    failure = "창 모듈(" + to_utf8(module) + ")에 " + WINDOW_TOOLKIT_ENTRY + "가 없습니다.";
    return nullptr;
  }
  return entry();  // the module stays loaded until the process ends
}

}  // namespace dabori
