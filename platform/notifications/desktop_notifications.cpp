/*
 * Shows notifications through libnotify once their delay has passed, and logs them when the
 * library, the service or a single show call fails. Send only queues work on timer_; Deliver
 * connects on first use, builds the notification and leaves its reference with Service, from where
 * CancelAll can close it. Service has no lock: the tasks that use it run on the timer, and new
 * code that touches it must do the same.
 */
#include "platform/notifications/desktop_notifications.h"

#include <dlfcn.h>
#include <libnotify/notify.h>

#include <deque>

#include "platform/engine/library_symbol.h"
#include "platform/engine/log.h"
#include "platform/notifications/local_notifications.h"

namespace platform {

namespace {

// libnotify, with the parts of GLib it hands out, opened when the first notification is due
// rather than by the program loader: it brings a dozen libraries that the window's start would
// otherwise wait for, and most games send no notification at all.
struct NotifyLibrary {
  gboolean (*init)(const char* appName);
  void (*uninit)();
  gboolean (*get_server_info)(char** name, char** vendor, char** version, char** specVersion);
  NotifyNotification* (*notification_new)(const char* summary, const char* body, const char* icon);
  void (*notification_set_hint)(NotifyNotification* n, const char* key, GVariant* value);
  gboolean (*notification_show)(NotifyNotification* n, GError** error);
  gboolean (*notification_close)(NotifyNotification* n, GError** error);
  void (*object_unref)(gpointer object);
  void (*free)(gpointer memory);
  gchar* (*utf8_make_valid)(const gchar* text, gssize length);
  gchar* (*markup_escape_text)(const gchar* text, gssize length);
  GVariant* (*variant_new_boolean)(gboolean value);
  void (*error_free)(GError* error);
};

// Nullptr when the library is not installed: the notifications then go to the log.
const NotifyLibrary* Notify() {
  // The lambda runs once, on the first call, and a failure is remembered as well: later calls
  // return the same nullptr without another dlopen.
  static const NotifyLibrary* const library = []() -> const NotifyLibrary* {
    void* handle = dlopen("libnotify.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static NotifyLibrary n{};
    // The chain stops at the first symbol that cannot be bound. The g_ functions belong to GLib,
    // which libnotify depends on, and are sought through the same handle.
    bool bound = BindSymbol(handle, "notify_init", n.init) && BindSymbol(handle, "notify_uninit", n.uninit) &&
                 BindSymbol(handle, "notify_get_server_info", n.get_server_info) &&
                 BindSymbol(handle, "notify_notification_new", n.notification_new) &&
                 BindSymbol(handle, "notify_notification_set_hint", n.notification_set_hint) &&
                 BindSymbol(handle, "notify_notification_show", n.notification_show) &&
                 BindSymbol(handle, "notify_notification_close", n.notification_close) &&
                 BindSymbol(handle, "g_object_unref", n.object_unref) && BindSymbol(handle, "g_free", n.free) &&
                 BindSymbol(handle, "g_utf8_make_valid", n.utf8_make_valid) &&
                 BindSymbol(handle, "g_markup_escape_text", n.markup_escape_text) &&
                 BindSymbol(handle, "g_variant_new_boolean", n.variant_new_boolean) &&
                 BindSymbol(handle, "g_error_free", n.error_free);
    // A partly filled table is never handed out, so callers need no check of single pointers. n is
    // static because its address outlives the lambda.
    return bound ? &n : nullptr;
  }();
  return library;
}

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
  // Reached only by a value outside the enum, which gets the bell's icon.
  return "dialog-information";
}

// The service takes only valid UTF-8; anything else is mended rather than passed on.
std::string ValidText(const std::string& text) {
  // Passing the size makes a zero byte inside the text count as invalid and be replaced, instead
  // of cutting the text short there.
  gchar* valid = Notify()->utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(valid);
  // GLib allocated the buffer, so it goes back through g_free once copied.
  Notify()->free(valid);
  return result;
}

// The body is read as markup by the service, so a text's own < and & must not become tags.
std::string MarkupText(const std::string& text) {
  // -1 means the text ends at its zero byte. The escaping expects valid UTF-8, hence ValidText
  // comes first in Deliver.
  gchar* escaped = Notify()->markup_escape_text(text.c_str(), -1);
  std::string result(escaped);
  Notify()->free(escaped);
  return result;
}

// Limits the references held: the 33rd notification pushes out the first, which CancelAll can then
// no longer take back.
constexpr std::size_t kKeptOnDisplay = 32;

}  // namespace

struct DesktopNotifications::Service {
  // Set by the first attempt whatever its outcome, so a service that starts later is not noticed
  // in this run.
  bool tried = false;
  bool available = false;
  // Oldest first; each entry owns one reference.
  std::deque<NotifyNotification*> onDisplay;

  // Drops the references without closing anything on display. They go before uninit; when
  // available is false, Connect has left nothing to undo.
  ~Service() {
    if (!available) return;
    for (NotifyNotification* n : onDisplay) Notify()->object_unref(n);
    Notify()->uninit();
  }
  // Once connected, Notify() is the library.
  bool Connect() {
    if (tried) return available;
    tried = true;
    const NotifyLibrary* n = Notify();
    if (!n || !n->init("Tintaro")) return false;
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *specVersion = nullptr;
    // init succeeds even where no service is running, so this question to the service is what
    // decides between display and log.
    available = n->get_server_info(&name, &vendor, &version, &specVersion);
    // The strings belong to the caller. They start as null, which g_free accepts, so a failed call
    // needs no separate path.
    n->free(name);
    n->free(vendor);
    n->free(version);
    n->free(specVersion);
    // Balances init here, because the destructor returns early when available is false.
    if (!available) n->uninit();
    return available;
  }
  // Takes over the caller's reference.
  void Keep(NotifyNotification* n) {
    onDisplay.push_back(n);
    if (onDisplay.size() > kKeptOnDisplay) {
      Notify()->object_unref(onDisplay.front());
      onDisplay.pop_front();
    }
  }
  void CloseAll() {
    for (NotifyNotification* n : onDisplay) {
      // With no error pointer a failed close is ignored, and the reference is released either way.
      Notify()->notification_close(n, nullptr);
      Notify()->object_unref(n);
    }
    onDisplay.clear();
  }
};

DesktopNotifications::DesktopNotifications(Random& random, Log& log, std::filesystem::path appIcon)
    : NotificationFacility(random), log_(log), appIcon_(std::move(appIcon)), service_(std::make_unique<Service>()) {}

// Defined here because unique_ptr needs the complete Service to delete it, and the header only
// declares it.
DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::Send(const LocalNotification& notification) {
  // The task holds its own copy, since the caller's notification may be gone when the delay ends.
  timer_.After(notification.delay, [this, notification] { Deliver(notification); });
}

void DesktopNotifications::CancelAll() {
  timer_.CancelAll();
  // Queued after the timer's CancelAll, which would otherwise drop this task too. The zero delay
  // moves the closing onto the timer thread, where onDisplay is used.
  timer_.After(std::chrono::milliseconds(0), [this] {
    // Reads the flag instead of calling Connect, so cancelling before the first delivery does not
    // load the library.
    if (service_->available) service_->CloseAll();
  });
}

void DesktopNotifications::Deliver(const LocalNotification& notification) {
  const std::string fallback = "notification: " + notification.title + " | " + notification.message;
  if (!service_->Connect()) {
    log_.Info(fallback);
    return;
  }
  // Any large icon name other than kAppIconName is passed over in favour of the themed small icon.
  std::string icon = notification.largeIcon == kAppIconName ? appIcon_.string() : ThemedIcon(notification.smallIcon);
  const NotifyLibrary& n = *Notify();
  // Only the body is escaped; the title is plain text, where escapes would show up literally.
  NotifyNotification* shown = n.notification_new(ValidText(notification.title).c_str(),
                                                 MarkupText(ValidText(notification.message)).c_str(), icon.c_str());
  // The new variant is floating and the hint takes it over, so nothing is released here.
  if (!notification.sound) n.notification_set_hint(shown, "suppress-sound", n.variant_new_boolean(TRUE));
  GError* error = nullptr;
  if (!n.notification_show(shown, &error)) {
    log_.Warning(std::string("the notification service refused a notification: ") + (error ? error->message : "?"));
    if (error) n.error_free(error);
    // Never reached Keep, so its reference is released here.
    n.object_unref(shown);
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
