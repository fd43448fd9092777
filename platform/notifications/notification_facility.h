#pragma once
// NotificationFacility: the phone's local notifications. A notification is handed over with a
// delay and shown by the system once the delay has passed. The full form names everything; the
// two short forms fill in a random id, the message as the ticker, sound, vibration and light on,
// and no large icon (simple form) or the app's own icon (app-icon form). The executable provides
// the facility through Engine::services().

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

class Random;

// The small icons the facility has of its own.
enum class NotificationIcon { Bell, Clock, Event, Heart, Message, Star };
const char* NotificationIconName(NotificationIcon icon);

// A colour with channels from 0 to 1.
struct NotificationColor {
  float r = 1, g = 1, b = 1, a = 1;
  friend bool operator==(const NotificationColor&, const NotificationColor&) = default;
};

// The large icon of the app-icon form: the app's own icon.
inline constexpr const char* kAppIconName = "app_icon";

struct LocalNotification {
  std::int32_t id = 0;
  std::chrono::milliseconds delay{0};
  std::string title;
  std::string message;
  std::string ticker;
  bool sound = true;
  bool vibrate = true;
  bool lights = true;
  NotificationIcon smallIcon = NotificationIcon::Bell;
  NotificationColor smallIconColor;
  std::string largeIcon;  // empty: none; kAppIconName: the app's icon
  friend bool operator==(const LocalNotification&, const LocalNotification&) = default;
};

class NotificationFacility {
 public:
  // The short forms draw their ids from `random`.
  explicit NotificationFacility(Random& random) : random_(random) {}
  virtual ~NotificationFacility() = default;

  // Schedules the notification; texts of any length and with any characters are shown as they are.
  virtual void Send(const LocalNotification& notification) = 0;
  // Cancels every notification this app has scheduled and not yet shown, and takes back the
  // ones on display.
  virtual void CancelAll() = 0;

  // The simple form: no large icon.
  void SendSimple(std::chrono::milliseconds delay, const std::string& title, const std::string& message,
                  NotificationColor smallIconColor, NotificationIcon smallIcon);
  // The app-icon form: the app's own icon as the large icon.
  void SendWithAppIcon(std::chrono::milliseconds delay, const std::string& title, const std::string& message,
                       NotificationColor smallIconColor, NotificationIcon smallIcon);

  // A notification id: from 0 up to, but excluding, 2147483647.
  std::int32_t DrawId();

 private:
  LocalNotification ShortForm(std::chrono::milliseconds delay, const std::string& title, const std::string& message,
                              NotificationColor smallIconColor, NotificationIcon smallIcon);
  Random& random_;
};

}  // namespace platform
