/*
 * Supplies a version of both windows that never opens: notice_box and run_progress end in the same
 * runtime_error, so a caller must handle that exception.
 */
#include "update_ui/update_ui.h"

#include <stdexcept>

namespace dabori {

namespace {

class NoWindows : public UpdateWindows {
 public:
  void notice_box(const std::string&) override { refuse(); }
  void run_progress(ProgressFlow&) override { refuse(); }

 private:
  [[noreturn]] static void refuse() { throw std::runtime_error("창 없이 실행 중이라 창을 띄우지 않습니다"); }
};

}  // namespace

std::unique_ptr<UpdateWindows> make_refusing_windows() { return std::make_unique<NoWindows>(); }

}  // namespace dabori
