/*
 * Turns texts published in the database into local notifications on the phone. Start reads the
 * published count and compares it with the count saved in preferences; only when the published one
 * is higher does a second read fetch the newest texts. Each text is scheduled, and then the
 * published count is saved, so the next start skips them. Both reads answer through callbacks that
 * first test whether this controller still exists. The other schedule methods send fixed sample
 * notifications and touch neither count.
 */
#include "services/notification.h"

#include <chrono>
#include <limits>

#include "platform/engine/engine.h"
#include "platform/engine/fields.h"
#include "platform/notifications/notification_facility.h"
#include "words/decimal_text.h"
#include "words/preference_keys.h"

namespace services {

namespace {

using namespace std::chrono_literals;
constexpr const char* kNotifications = "Notifications";
// Names both the child that holds the number and the key to skip among the texts.
constexpr const char* kCount = "count";

}  // namespace

std::optional<std::int32_t> ParseCount(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  std::size_t end = text.find_last_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::nullopt;
  const char* first = text.data() + begin;
  const char* last = text.data() + end + 1;
  // The plus sign is stepped over before the parser sees the digits, so " +12 " gives 12. Blank
  // text has already returned nothing.
  if (*first == '+') ++first;
  return words::ParseDecimal32(std::string_view(first, static_cast<std::size_t>(last - first)));
}

void Notification::VisitFields(platform::FieldVisitor& fields) {
  fields.Code("mDatabaseRef", mDatabaseRef ? mDatabaseRef.PathText() : std::string());
}

void Notification::Start() { CheckNotificationNimboDB(); }

platform::NotificationFacility* Notification::Facility() {
  auto* facility = engine().services().Get<platform::NotificationFacility>();
  if (!facility) engine().log().Warning("no notification facility on this platform; notification not scheduled");
  return facility;
}

void Notification::CheckNotificationNimboDB() {
  // The client was made for the configured database address; the root is taken at each check.
  auto* client = engine().services().Get<platform::DatabaseClient>();
  if (!client) {
    engine().log().Warning("no database client; notifications are not checked");
    return;
  }
  // Kept in the member because CountRead starts the second read from it.
  mDatabaseRef = client->Root();
  std::int32_t notificationCountLocal = engine().prefs().GetInt(words::keys::kNotificationCount, 0);
  platform::Ref<Notification> self = gameObject().GetRef<Notification>();
  mDatabaseRef.Child(kNotifications)
      .Child(kCount)
      .Read([self, notificationCountLocal](const platform::DatabaseResult& r) {
        if (self) self->CountRead(notificationCountLocal, r);
      });
}

void Notification::CountRead(std::int32_t notificationCountLocal, const platform::DatabaseResult& result) {
  if (!result.HasValue()) return;
  std::optional<std::int32_t> published = ParseCount(result.Snapshot().AsText());
  if (!published) return;
  // Published 12 against a saved 9 gives 3 new texts and a read of the last 4 children. The
  // subtraction runs in 64 bits, since a negative saved count could overflow 32. An equal or lower
  // published count ends here and leaves the saved one unchanged.
  std::int64_t fresh = std::int64_t{*published} - notificationCountLocal;
  if (fresh <= 0) return;
  // One child more than there are new texts: "count" sorts after the notification keys and
  // comes back among them.
  std::int64_t limit = std::min<std::int64_t>(fresh + 1, std::numeric_limits<int>::max());
  platform::Ref<Notification> self = gameObject().GetRef<Notification>();
  std::int32_t publishedCount = *published;
  mDatabaseRef.Child(kNotifications)
      .OrderByKey()
      .LimitToLast(static_cast<int>(limit))
      .Read([self, publishedCount](const platform::DatabaseResult& r) {
        if (self) self->NewNotificationsRead(publishedCount, r);
      });
}

void Notification::NewNotificationsRead(std::int32_t publishedCount, const platform::DatabaseResult& result) {
  // A failed read or a value without children returns before the count is saved, so the same texts
  // are asked for again at the next check.
  if (!result.HasValue() || !result.Snapshot().IsMap()) return;
  for (const platform::DataSnapshot& child : result.Snapshot().Children()) {
    if (child.Key() == kCount) continue;
    ScheduleNormal(child.AsText());
  }
  // Saves the count from the first read, not the number of children seen, so a text published
  // between the two reads still counts as new next time.
  engine().prefs().SetInt(words::keys::kNotificationCount, publishedCount);
}

void Notification::ScheduleNormal(const std::string& text) {
  // Every text gets the same five-second delay, so texts from one read fall due close together.
  if (auto* facility = Facility())
    facility->SendWithAppIcon(5s, text, "Notification with app icon", {0, 0.6f, 1, 1},
                              platform::NotificationIcon::Event);
}

void Notification::ScheduleSimple() {
  if (auto* facility = Facility())
    facility->SendSimple(5s, "Simple notification", "Customize icon and color", {1, 0.3f, 0.15f, 1},
                         platform::NotificationIcon::Bell);
}

void Notification::ScheduleCustom() {
  auto* facility = Facility();
  if (!facility) return;
  platform::LocalNotification n;
  // A random id makes it unlikely that two custom notifications share one.
  n.id = engine().random().Range(0, 2147483647);
  n.delay = 5s;
  n.title = "Custom notification";
  n.message = "Message";
  n.ticker = "Ticker";
  n.sound = n.vibrate = n.lights = true;
  n.smallIcon = platform::NotificationIcon::Heart;
  n.smallIconColor = {0, 0.5f, 0, 1};
  n.largeIcon = platform::kAppIconName;
  facility->Send(n);
}

void Notification::CancelAll() {
  if (auto* facility = Facility()) facility->CancelAll();
}

}  // namespace services
