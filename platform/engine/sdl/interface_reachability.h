#pragma once
// Internet reachability on a desktop, read from the machine's network interfaces.

#include "platform/engine/backend.h"

namespace platform {

// ReachableViaLocalAreaNetwork when some interface other than loopback is up, running and has
// an IPv4 or IPv6 address; NotReachable otherwise, and when the interfaces cannot be listed.
Reachability InterfaceReachability();

}  // namespace platform
