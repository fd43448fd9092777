#pragma once
// WebNotifications: local notifications in the browser. Each waits out its delay while the page
// is open (pending ones go with it) and is then shown through the browser's Notification API.
// Permission is asked for only after a user gesture (the first touch, click or key after a
// notification was scheduled), as browsers require. Where the browser has no notifications or
// the player refused them (or has not answered yet), the text is shown in the page as a strip
// at the bottom, like a toast, and written to the log as "notification: <title> | <message>".

#include <string>

#include "platform/engine/timer_thread.h"
#include "platform/notifications/notification_facility.h"

namespace platform {

class Log;

class WebNotifications : public NotificationFacility {
 public:
  // `appIconUrl` is the address of the app's icon, relative to the page.
  WebNotifications(Random& random, Log& log, std::string appIconUrl);

  void Send(const LocalNotification& notification) override;
  void CancelAll() override;

 private:
  void Deliver(const LocalNotification& notification);

  Log& log_;
  std::string appIconUrl_;
  TimerThread timer_;
};

}  // namespace platform
