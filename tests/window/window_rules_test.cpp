// The window backend's rules that need no display: the letterbox, touch phases, link schemes.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/engine/letterbox.h"
#include "platform/engine/link_policy.h"
#include "platform/engine/sdl/interface_reachability.h"
#include "platform/engine/touch_tracker.h"

namespace platform {
namespace {

TEST(Letterbox, KeepsPortraitAreaCenteredInAnyWindow) {
  struct Case {
    int w, h;
    Letterbox expected;
  };
  const Case cases[] = {
      {450, 800, {0, 0, 450, 800}},       // exactly 9:16
      {800, 800, {175, 0, 450, 800}},     // too wide: bars left and right
      {450, 1000, {0, 100, 450, 800}},    // too tall: bars above and below
      {1920, 1080, {656, 0, 608, 1080}},  // a landscape monitor
      {0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Letterbox box = Letterbox::Fit(c.w, c.h);
    EXPECT_EQ(box.x, c.expected.x) << c.w << "x" << c.h;
    EXPECT_EQ(box.y, c.expected.y) << c.w << "x" << c.h;
    EXPECT_EQ(box.width, c.expected.width) << c.w << "x" << c.h;
    EXPECT_EQ(box.height, c.expected.height) << c.w << "x" << c.h;
  }
}

TEST(Letterbox, MapsWindowPixelsToPlayAreaWithOriginBottomLeft) {
  Letterbox box = Letterbox::Fit(800, 800);  // area at x 175..625
  Vector2 bottomLeft = box.ToScreen(175, 800);
  EXPECT_FLOAT_EQ(bottomLeft.x, 0);
  EXPECT_FLOAT_EQ(bottomLeft.y, 0);
  Vector2 topRight = box.ToScreen(625, 0);
  EXPECT_FLOAT_EQ(topRight.x, 450);
  EXPECT_FLOAT_EQ(topRight.y, 800);
  EXPECT_LT(box.ToScreen(10, 400).x, 0);  // in the left bar
}

std::vector<TouchPhase> Phases(const std::vector<Touch>& touches) {
  std::vector<TouchPhase> out;
  for (const Touch& t : touches) out.push_back(t.phase);
  return out;
}

using P = TouchPhase;

TEST(TouchTracker, GivesEveryPressItsPhasesFrameByFrame) {
  TouchTracker t;
  t.Press(TouchTracker::kMouse, {10, 20});
  EXPECT_EQ(Phases(t.NextFrame()), std::vector<P>{P::Began});
  EXPECT_EQ(Phases(t.NextFrame()), std::vector<P>{P::Stationary});
  t.Move(TouchTracker::kMouse, {12, 20});
  std::vector<Touch> moved = t.NextFrame();
  EXPECT_EQ(Phases(moved), std::vector<P>{P::Moved});
  EXPECT_FLOAT_EQ(moved[0].position.x, 12);
  t.Move(TouchTracker::kMouse, {12, 20});  // no real movement
  EXPECT_EQ(Phases(t.NextFrame()), std::vector<P>{P::Stationary});
  t.Release(TouchTracker::kMouse, {13, 21});
  EXPECT_EQ(Phases(t.NextFrame()), std::vector<P>{P::Ended});
  EXPECT_TRUE(t.NextFrame().empty());
}

TEST(TouchTracker, AClickWithinOneFrameStillBeginsAndEnds) {
  TouchTracker t;
  t.Press(TouchTracker::kMouse, {5, 5});
  t.Release(TouchTracker::kMouse, {5, 5});
  std::vector<Touch> first = t.NextFrame();
  ASSERT_EQ(Phases(first), std::vector<P>{P::Began});
  EXPECT_FLOAT_EQ(first[0].position.x, 5);
  EXPECT_EQ(Phases(t.NextFrame()), std::vector<P>{P::Ended});
  EXPECT_TRUE(t.empty());
}

TEST(TouchTracker, MouseIsTheFirstTouchAndFingersTakeFreeIds) {
  TouchTracker t;
  t.Press(41, {1, 1});  // a finger first
  t.Press(TouchTracker::kMouse, {2, 2});
  std::vector<Touch> frame = t.NextFrame();
  ASSERT_EQ(frame.size(), 2u);
  EXPECT_FLOAT_EQ(frame[0].position.x, 2);  // the mouse comes first in the list
  EXPECT_EQ(frame[0].fingerId, 1);
  EXPECT_EQ(frame[1].fingerId, 0);
  t.Release(41, {1, 1});
  t.NextFrame();
  t.Press(42, {3, 3});  // finger 0 is free again
  frame = t.NextFrame();
  ASSERT_EQ(frame.size(), 2u);
  EXPECT_EQ(frame[1].fingerId, 0);
  EXPECT_EQ(frame[1].phase, P::Began);
}

TEST(TouchTracker, CancelEndsReportedTouchesAndDropsUnseenOnes) {
  TouchTracker t;
  t.Press(TouchTracker::kMouse, {1, 1});
  t.NextFrame();
  t.Press(7, {2, 2});  // not yet seen by any frame
  t.CancelAll();
  EXPECT_EQ(Phases(t.NextFrame()), std::vector<P>{P::Canceled});
  EXPECT_TRUE(t.NextFrame().empty());
  // Moves and releases of a pointer that is not down change nothing.
  t.Move(TouchTracker::kMouse, {3, 3});
  t.Release(TouchTracker::kMouse, {3, 3});
  EXPECT_TRUE(t.NextFrame().empty());
}

TEST(LinkPolicy, OpensOnlyWebAndStoreLinks) {
  struct Case {
    const char* url;
    bool open;
  };
  const Case cases[] = {
      {"https://example.org/game", true},
      {"HTTP://example.org", true},
      {"market://details?id=com.example.game", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"steam://run/1", false},
      {"https://example.org/a b", false},    // a space
      {"https://example.org/\n--x", false},  // a control character
      {"https:", false},
      {"example.org", false},
      {"", false},
      {"-e https://example.org", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOpenableLink(c.url), c.open) << c.url;
}

TEST(LinkPolicy, StoreLinksBecomeTheStoresWebPage) {
  const std::pair<const char*, const char*> cases[] = {
      {"market://details?id=com.example.game", "https://play.google.com/store/apps/details?id=com.example.game"},
      {"MARKET://details?id=p", "https://play.google.com/store/apps/details?id=p"},
      {"market://search?q=x", ""},  // no page to stand for it
      {"market://details?id=", ""},
      {"https://example.org/game", "https://example.org/game"},
      {"javascript:alert(1)", ""},
  };
  for (const auto& [url, page] : cases) EXPECT_EQ(WebPageForLink(url), page) << url;
}

TEST(InterfaceReachability, IsNoneWhenOnlyLoopbackExists) {
  // A fresh network namespace has nothing but a loopback interface, as a machine with no network.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(2);
    _exit(InterfaceReachability() == Reachability::NotReachable ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no permission to make a network namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform
