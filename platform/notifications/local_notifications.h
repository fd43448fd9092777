#pragma once
// The local notifications of the machine the game runs on: the desktop's (desktop_notifications.h)
// or, in the browser, the page's (web_notifications.h). Each build links the one it has.

#include <filesystem>
#include <memory>

#include "platform/notifications/notification_facility.h"

namespace platform {

class Log;

// `appIcon` is the image file of the app's icon, for the app-icon form.
std::unique_ptr<NotificationFacility> MakeLocalNotifications(Random& random, Log& log,
                                                             const std::filesystem::path& appIcon);

}  // namespace platform
