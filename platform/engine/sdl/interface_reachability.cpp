/*
 * Walks the system's interface addresses afresh on each call, stopping at the first that
 * qualifies.
 */
#include "platform/engine/sdl/interface_reachability.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace platform {

Reachability InterfaceReachability() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return Reachability::NotReachable;
  bool up = false;
  for (ifaddrs* i = list; i != nullptr && !up; i = i->ifa_next) {
    // getifaddrs may list an interface with no address; reading its family would dereference null.
    if (i->ifa_addr == nullptr) continue;
    int family = i->ifa_addr->sa_family;
    unsigned flags = i->ifa_flags;
    // An enabled interface with its cable unplugged can be up yet not running.
    up = (family == AF_INET || family == AF_INET6) && (flags & IFF_UP) && (flags & IFF_RUNNING) &&
         !(flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return up ? Reachability::ReachableViaLocalAreaNetwork : Reachability::NotReachable;
}

}  // namespace platform
