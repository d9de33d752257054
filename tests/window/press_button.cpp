// Presses a button of a program on the desktop through its accessibility tree, the way a
// screen reader does: the first push button whose accessible name starts with the text.
// Waits for it up to a minute.
//   press_button TEXT
#include <atspi/atspi.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// The button under `node`, with a reference of its own, or nullptr.
AtspiAccessible* find_button(AtspiAccessible* node, const std::string& prefix) {
  if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON) {
    gchar* name = atspi_accessible_get_name(node, nullptr);
    const bool match = name && std::string(name).starts_with(prefix);
    g_free(name);
    if (match) return static_cast<AtspiAccessible*>(g_object_ref(node));
  }
  const gint children = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (!child) continue;
    AtspiAccessible* found = find_button(child, prefix);
    g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (atspi_init() < 0) return 1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  do {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* button = find_button(desktop, argv[1]);
    g_object_unref(desktop);
    if (button) {
      AtspiAction* action = atspi_accessible_get_action_iface(button);
      const gboolean pressed = action && atspi_action_do_action(action, 0, nullptr);
      if (action) g_object_unref(action);
      g_object_unref(button);
      return pressed ? 0 : 1;
    }
    // The tree is another program's, with no event this tool could wait on.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  } while (std::chrono::steady_clock::now() < give_up);
  return 1;
}
