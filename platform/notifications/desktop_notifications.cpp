#include "platform/notifications/desktop_notifications.h"

#include <libnotify/notify.h>

#include <deque>

#include "platform/engine/log.h"
#include "platform/notifications/local_notifications.h"

namespace platform {

namespace {

// Freedesktop icon names that stand in for the phone's small icons where no large icon is given.
const char* ThemedIcon(NotificationIcon icon) {
  switch (icon) {
    case NotificationIcon::Bell:
      return "dialog-information";
    case NotificationIcon::Clock:
      return "appointment-soon";
    case NotificationIcon::Event:
      return "x-office-calendar";
    case NotificationIcon::Heart:
      return "emblem-favorite";
    case NotificationIcon::Message:
      return "mail-unread";
    case NotificationIcon::Star:
      return "starred";
  }
  return "dialog-information";
}

// The service takes only valid UTF-8; anything else is mended rather than passed on.
std::string ValidText(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// The body is read as markup by the service, so a text's own < and & must not become tags.
std::string MarkupText(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  std::string result(escaped);
  g_free(escaped);
  return result;
}

constexpr std::size_t kKeptOnDisplay = 32;

}  // namespace

struct DesktopNotifications::Service {
  bool tried = false;
  bool available = false;
  std::deque<NotifyNotification*> onDisplay;

  ~Service() {
    for (NotifyNotification* n : onDisplay) g_object_unref(n);
    if (available) notify_uninit();
  }
  bool Connect() {
    if (tried) return available;
    tried = true;
    if (!notify_init("Tintaro")) return false;
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *specVersion = nullptr;
    available = notify_get_server_info(&name, &vendor, &version, &specVersion);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(specVersion);
    if (!available) notify_uninit();
    return available;
  }
  void Keep(NotifyNotification* n) {
    onDisplay.push_back(n);
    if (onDisplay.size() > kKeptOnDisplay) {
      g_object_unref(onDisplay.front());
      onDisplay.pop_front();
    }
  }
  void CloseAll() {
    for (NotifyNotification* n : onDisplay) {
      notify_notification_close(n, nullptr);
      g_object_unref(n);
    }
    onDisplay.clear();
  }
};

DesktopNotifications::DesktopNotifications(Random& random, Log& log, std::filesystem::path appIcon)
    : NotificationFacility(random), log_(log), appIcon_(std::move(appIcon)), service_(std::make_unique<Service>()) {}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::Send(const LocalNotification& notification) {
  timer_.After(notification.delay, [this, notification] { Deliver(notification); });
}

void DesktopNotifications::CancelAll() {
  timer_.CancelAll();
  timer_.After(std::chrono::milliseconds(0), [this] {
    if (service_->available) service_->CloseAll();
  });
}

void DesktopNotifications::Deliver(const LocalNotification& notification) {
  const std::string fallback = "notification: " + notification.title + " | " + notification.message;
  if (!service_->Connect()) {
    log_.Info(fallback);
    return;
  }
  std::string icon = notification.largeIcon == kAppIconName ? appIcon_.string() : ThemedIcon(notification.smallIcon);
  NotifyNotification* shown = notify_notification_new(
      ValidText(notification.title).c_str(), MarkupText(ValidText(notification.message)).c_str(), icon.c_str());
  if (!notification.sound) notify_notification_set_hint(shown, "suppress-sound", g_variant_new_boolean(TRUE));
  GError* error = nullptr;
  if (!notify_notification_show(shown, &error)) {
    log_.Warning(std::string("the notification service refused a notification: ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
    g_object_unref(shown);
    log_.Info(fallback);
    return;
  }
  service_->Keep(shown);
}

}  // namespace platform

namespace platform {

std::unique_ptr<NotificationFacility> MakeLocalNotifications(Random& random, Log& log,
                                                             const std::filesystem::path& appIcon) {
  return std::make_unique<DesktopNotifications>(random, log, appIcon);
}

}  // namespace platform
