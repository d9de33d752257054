// What start-up needs from the operating system: the single-instance guard, the console,
// message boxes and the stop signals of headless mode.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/path_text.h"
#include "platform/event_loop.h"

namespace dabori {

// Unset until the check has run; true only when this process holds the named mutex.
extern std::optional<bool> ONLY_INSTANCE;

// The copy of the program that runs already: on Windows any in the session (the named
// mutex), elsewhere the one that holds the lock in the same data folder.
struct RunningInstance {
  long pid = 0;  // 0 when the guard cannot tell (Windows)
};

// The copy that runs, or nothing when this process is now the one; the guard is held for the
// life of the process. A guard that cannot be made counts as the only copy.
std::optional<RunningInstance> already_running(const fs::path& data);
// Asks the running copy to bring its window forward; false when it cannot be asked.
bool ask_to_show(const RunningInstance& running);
// From now on a later start's ask runs `show` on the loop, which must live until the process
// ends. Asks that came before are kept until then. Call once, after block_stop_signals().
void show_on_request(EventLoop& loop, std::function<void()> show);

void use_utf8_console();
void show_message_box(const std::string& text, const std::string& caption);

// Also readies the asks of show_on_request, before the guard is taken: an ask that comes
// first must not end the process.
void block_stop_signals();
// From now on SIGINT or SIGTERM (Windows: Ctrl+C or the console closing) quits the loop,
// which must live until the process ends. Call once, after block_stop_signals().
void quit_on_stop_signal(EventLoop& loop);

}  // namespace dabori
