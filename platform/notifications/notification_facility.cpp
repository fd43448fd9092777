/*
 * Builds the two short forms and passes them to the platform's Send. Both go through ShortForm,
 * which draws the id; the app-icon form then adds its large icon.
 */
#include "platform/notifications/notification_facility.h"

#include "platform/engine/random.h"

namespace platform {

// The result is a string literal, not to be freed. A value outside the enum gives "bell".
const char* NotificationIconName(NotificationIcon icon) {
  switch (icon) {
    case NotificationIcon::Bell:
      return "bell";
    case NotificationIcon::Clock:
      return "clock";
    case NotificationIcon::Event:
      return "event";
    case NotificationIcon::Heart:
      return "heart";
    case NotificationIcon::Message:
      return "message";
    case NotificationIcon::Star:
      return "star";
  }
  return "bell";
}

// Ids are not compared with earlier ones, so a repeat is possible. Each draw also advances the
// random_ shared with its other users.
std::int32_t NotificationFacility::DrawId() { return random_.Range(0, 2147483647); }

LocalNotification NotificationFacility::ShortForm(std::chrono::milliseconds delay, const std::string& title,
                                                  const std::string& message, NotificationColor smallIconColor,
                                                  NotificationIcon smallIcon) {
  // sound, vibrate, lights and the empty largeIcon keep the defaults of LocalNotification, so
  // changing those defaults changes both short forms.
  LocalNotification n;
  n.id = DrawId();
  n.delay = delay;
  n.title = title;
  n.message = message;
  n.ticker = message;
  n.smallIcon = smallIcon;
  n.smallIconColor = smallIconColor;
  return n;
}

void NotificationFacility::SendSimple(std::chrono::milliseconds delay, const std::string& title,
                                      const std::string& message, NotificationColor smallIconColor,
                                      NotificationIcon smallIcon) {
  Send(ShortForm(delay, title, message, smallIconColor, smallIcon));
}

void NotificationFacility::SendWithAppIcon(std::chrono::milliseconds delay, const std::string& title,
                                           const std::string& message, NotificationColor smallIconColor,
                                           NotificationIcon smallIcon) {
  LocalNotification n = ShortForm(delay, title, message, smallIconColor, smallIcon);
  // Send implementations compare against this name to choose the app's icon.
  n.largeIcon = kAppIconName;
  Send(n);
}

}  // namespace platform
