#pragma once
// RecordingNotifications: a facility that shows nothing and keeps what it was handed, for tests.

#include <vector>

#include "platform/notifications/notification_facility.h"

namespace platform {

class RecordingNotifications : public NotificationFacility {
 public:
  using NotificationFacility::NotificationFacility;
  void Send(const LocalNotification& notification) override { sent.push_back(notification); }
  void CancelAll() override { ++cancelAlls; }

  std::vector<LocalNotification> sent;
  int cancelAlls = 0;
};

}  // namespace platform
