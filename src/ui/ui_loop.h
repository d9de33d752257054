// The toolkit's event loop, run on the main thread.
#pragma once

#include <memory>

#include "platform/event_loop.h"

namespace dabori::ui {

// Starts the toolkit; nothing when it cannot start (no display).
std::unique_ptr<EventLoop> make_ui_loop();

}  // namespace dabori::ui
