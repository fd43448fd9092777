/*
 * Checks how the short ways of sending a notification fill in a full one, using a facility that
 * only records, and then what the desktop facility does when no service can be reached. Delivery
 * runs on its own time, so WaitUntilDelivered must come before the log is read.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/engine/log.h"
#include "platform/engine/random.h"
#include "platform/notifications/desktop_notifications.h"
#include "platform/notifications/recording_notifications.h"

namespace {

using namespace std::chrono_literals;
using platform::NotificationIcon;

TEST(NotificationFacilityTest, ShortFormsFillInTheFullForm) {
  platform::Random random(5);
  platform::RecordingNotifications facility(random);
  facility.SendSimple(5s, "Simple notification", "Customize icon and color", {1, 0.3f, 0.15f, 1},
                      NotificationIcon::Bell);
  facility.SendWithAppIcon(5s, "news", "Notification with app icon", {0, 0.6f, 1, 1}, NotificationIcon::Event);
  ASSERT_EQ(facility.sent.size(), 2u);
  for (const auto& n : facility.sent) {
    EXPECT_GE(n.id, 0);
    // Ids are drawn at random from 0 up to, but not including, the largest 32-bit integer.
    EXPECT_LT(n.id, 2147483647);
    EXPECT_EQ(n.delay, 5000ms);
    EXPECT_EQ(n.ticker, n.message);
    EXPECT_TRUE(n.sound && n.vibrate && n.lights);
  }
  EXPECT_EQ(facility.sent[0].largeIcon, "");
  EXPECT_EQ(facility.sent[0].smallIconColor, (platform::NotificationColor{1, 0.3f, 0.15f, 1}));
  EXPECT_EQ(facility.sent[1].largeIcon, "app_icon");
  EXPECT_EQ(facility.sent[1].smallIcon, NotificationIcon::Event);
}

// Without a notification service (no session bus), every notification goes to the log once its
// delay has passed, whatever its text holds; cancelled ones never do.
TEST(NotificationFacilityTest, WithoutAServiceNotificationsGoToTheLogAfterTheirDelay) {
  // Replaces a session bus the machine may have, so that the test can't reach a real notification
  // service.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tintaro-test-bus", 1);
  unsetenv("DISPLAY");
  platform::Random random(5);
  platform::Log log;
  {
    platform::DesktopNotifications facility(random, log, "/nonexistent/app_icon.png");
    // Markup, two bytes that are not valid UTF-8 and 5000 more characters: the text must still
    // reach the log.
    const std::string odd = std::string("<b>&amp; \xff\xfe broken") + std::string(5000, 'x');
    facility.SendWithAppIcon(0ms, "news", "Notification with app icon", {0, 0.6f, 1, 1}, NotificationIcon::Event);
    facility.SendSimple(30ms, odd, "", {}, NotificationIcon::Star);
    facility.WaitUntilDelivered();
    EXPECT_TRUE(log.Contains("notification: news | Notification with app icon"));
    EXPECT_TRUE(log.Contains("notification: <b>&amp;"));

    facility.SendSimple(10s, "never", "shown", {}, NotificationIcon::Bell);
    facility.CancelAll();
    facility.WaitUntilDelivered();
  }
  // Read after the block, when the facility has been destroyed, so its shutdown must not write the
  // cancelled text either.
  EXPECT_FALSE(log.Contains("never"));
}

}  // namespace
