/*
 * Waits out each delay on timer_, then has the page's script show the notification. If the script
 * returns a reason, the text goes to the log and to a strip in the page instead.
 */
#include "platform/notifications/web_notifications.h"

#include <cstdlib>

#include "platform/engine/log.h"
#include "platform/notifications/local_notifications.h"

extern "C" {
// In web_notifications.js.
void tintaro_notify_ask_after_gesture();
// Shows a notification; returns an empty text when it was shown, else why not (to be freed).
char* tintaro_notify_show(const char* title, const char* message, const char* icon, int silent);
void tintaro_notify_strip(const char* title, const char* message);
void tintaro_notify_close_all();
}

namespace platform {

WebNotifications::WebNotifications(Random& random, Log& log, std::string appIconUrl)
    : NotificationFacility(random), log_(log), appIconUrl_(std::move(appIconUrl)) {}

void WebNotifications::Send(const LocalNotification& notification) {
  // Called at once, not when the delay ends.
  tintaro_notify_ask_after_gesture();
  timer_.After(notification.delay, [this, notification] { Deliver(notification); });
}

void WebNotifications::CancelAll() {
  // Pending ones go first, then those already on display.
  timer_.CancelAll();
  tintaro_notify_close_all();
}

void WebNotifications::Deliver(const LocalNotification& notification) {
  // Any other large icon name is sent as an empty text.
  std::string icon = notification.largeIcon == kAppIconName ? appIconUrl_ : "";
  char* refused =
      tintaro_notify_show(notification.title.c_str(), notification.message.c_str(), icon.c_str(), !notification.sound);
  // Null counts as shown, like an empty text. The reason is copied because the buffer is freed
  // next; free accepts null.
  std::string reason = refused ? refused : "";
  free(refused);
  if (reason.empty()) return;
  const std::string text = notification.title + " | " + notification.message;
  log_.Info("notification: " + text);
  log_.Info("the notification is shown in the page: " + reason);
  tintaro_notify_strip(notification.title.c_str(), notification.message.c_str());
}

// The icon's file path is ignored here; the page is given a relative URL instead.
std::unique_ptr<NotificationFacility> MakeLocalNotifications(Random& random, Log& log, const std::filesystem::path&) {
  return std::make_unique<WebNotifications>(random, log, "icons/icon-192.png");
}

}  // namespace platform
