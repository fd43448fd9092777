#pragma once
// DesktopNotifications: local notifications on a Linux desktop. Each waits out its delay on a
// thread of its own (while the app runs; pending ones go with it) and then goes to the desktop's
// notification service, with the app's icon (content/sprites/app_icon.png) as its large icon.
// Where no notification service answers (a bare machine, CI), each is written to the log as
// "notification: <title> | <message>" instead.

#include <filesystem>
#include <memory>

#include "platform/engine/timer_thread.h"
#include "platform/notifications/notification_facility.h"

namespace platform {

class Log;

class DesktopNotifications : public NotificationFacility {
 public:
  // `appIcon` is the image file of the app's icon.
  DesktopNotifications(Random& random, Log& log, std::filesystem::path appIcon);
  ~DesktopNotifications() override;

  void Send(const LocalNotification& notification) override;
  void CancelAll() override;

  // Waits until every notification sent so far has been shown, logged or cancelled (for tests).
  void WaitUntilDelivered() { timer_.WaitUntilIdle(); }

 private:
  struct Service;  // the connection to the notification service; timer thread only
  void Deliver(const LocalNotification& notification);

  Log& log_;
  std::filesystem::path appIcon_;
  std::unique_ptr<Service> service_;
  TimerThread timer_;  // last: joined before the service goes
};

}  // namespace platform
