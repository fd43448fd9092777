#pragma once
// Notification: turns the texts the operator publishes under "Notifications" into local
// notifications. Each start of its scene compares "Notifications"/"count" with the count seen
// last (preference "notificationCount"), fetches only the texts published since and hands each
// to the notification facility, to show 5 seconds later with the app's icon. It has no editor
// fields.
//
// The seen count is stored only once the texts have been handed over, so a fetch that fails
// leaves them to the next check instead of losing them.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/database/database_client.h"
#include "platform/engine/behaviour.h"

namespace platform {
class NotificationFacility;
}

namespace services {

// The text as a decimal 32-bit integer (blanks around it and a sign allowed); nothing otherwise.
std::optional<std::int32_t> ParseCount(const std::string& text);

class Notification : public platform::Behaviour {
 public:
  std::string_view ClassName() const override { return "Notification"; }
  void VisitFields(platform::FieldVisitor& fields) override;

  // Runs the check.
  void Start() override;

  // Reads the published count and, when it exceeds the seen one, fetches and schedules the new
  // texts. Failed reads, a missing or malformed count end the check without effect.
  void CheckNotificationNimboDB();
  // Schedules one notification with `text` as its title, in 5 seconds.
  void ScheduleNormal(const std::string& text);
  // Sample notifications, and cancelling every scheduled one.
  void ScheduleSimple();
  void ScheduleCustom();
  void CancelAll();

  platform::DatabaseReference mDatabaseRef;

 private:
  void CountRead(std::int32_t notificationCountLocal, const platform::DatabaseResult& result);
  void NewNotificationsRead(std::int32_t publishedCount, const platform::DatabaseResult& result);
  platform::NotificationFacility* Facility();
};

}  // namespace services
