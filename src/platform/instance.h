// What start-up needs from the operating system: the single-instance guard, the console,
// message boxes and the stop signals of headless mode.
#pragma once

#include <optional>
#include <string>

#include "platform/event_loop.h"

namespace dabori {

// Unset until the check has run; true only when this process holds the named mutex.
extern std::optional<bool> ONLY_INSTANCE;

bool already_running();
void use_utf8_console();
void show_message_box(const std::string& text, const std::string& caption);

void block_stop_signals();
// From now on SIGINT or SIGTERM (Windows: Ctrl+C or the console closing) quits the loop,
// which must live until the process ends. Call once, after block_stop_signals().
void quit_on_stop_signal(EventLoop& loop);

}  // namespace dabori
