// A stand-in for the desktop's notification service (org.freedesktop.Notifications) on a
// test's session bus: it keeps what it was asked to show and clicks a notification on
// request, as a user would.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace dabori::test {

struct ShownNotice {
  unsigned id = 0;
  std::string app_name;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label…
};

class NotificationService {
 public:
  // Takes the service's name on the bus at that address; throws std::runtime_error when it
  // cannot.
  explicit NotificationService(const std::string& bus_address);
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  std::vector<ShownNotice> shown() const;
  // The user clicks the notification: its default action is invoked.
  void click(unsigned id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dabori::test
