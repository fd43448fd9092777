// The window backend's rules that need no display: the letterbox, touch phases, link schemes.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/engine/camera.h"
#include "platform/engine/letterbox.h"
#include "platform/engine/link_policy.h"
#include "platform/engine/sdl/interface_reachability.h"
#include "platform/engine/touch_tracker.h"

namespace platform {
namespace {

TEST(Letterbox, KeepsPortraitAreaCenteredInAnyWindow) {
  struct Case {
    int w, h;
    struct {
      int x, y, width, height;
    } expected;  // the play area; no case keeps a strip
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

// The banner's strip and the play area, on every window shape: never overlapping, both inside
// the window, the strip along the asked edge at the play area's width and scale, the two together
// as large as the window allows, and the play area still 9:16.
TEST(Letterbox, KeepsTheBannerStripBesideThePlayAreaOnEveryShape) {
  struct Shape {
    const char* name;
    int w, h;
  };
  const Shape shapes[] = {
      {"tall phone at 3x", 1170, 2532},
      {"9:16", 1080, 1920},
      {"9:16 small", 450, 800},
      {"wide desktop", 1920, 1080},
      {"square", 800, 800},
      {"tiny", 9, 16},
      {"one pixel", 1, 1},
      {"none", 0, 0},
  };
  const std::optional<StripRequest> requests[] = {std::nullopt, StripRequest{false, 0.09f}, StripRequest{true, 0.09f}};
  auto inside = [](const PixelRect& r, int w, int h) {
    return r.x >= 0 && r.y >= 0 && r.x + r.width <= w && r.y + r.height <= h;
  };
  for (const Shape& shape : shapes)
    for (const auto& request : requests) {
      SCOPED_TRACE(std::string(shape.name) + (!request ? " without a banner" : request->bottom ? " bottom" : " top"));
      Letterbox box = Letterbox::Fit(shape.w, shape.h, request);
      Letterbox alone = Letterbox::Fit(shape.w, shape.h);
      PixelRect play = box.playArea(), strip = box.strip;
      EXPECT_TRUE(inside(play, shape.w, shape.h));
      EXPECT_LE(std::abs(play.width * 16 - play.height * 9), 16) << "9:16 to a pixel";
      if (!request || strip.empty()) {
        // Without a banner (or with no room for one) the play area takes the whole window again.
        EXPECT_TRUE(!request || alone.height < 12) << "any real window has room for the banner";
        EXPECT_EQ(play, alone.playArea());
        continue;
      }
      EXPECT_TRUE(inside(strip, shape.w, shape.h));
      bool apart = strip.y + strip.height <= play.y || play.y + play.height <= strip.y;
      EXPECT_TRUE(apart) << "strip " << strip.y << "+" << strip.height << ", play area " << play.y << "+"
                         << play.height;
      EXPECT_EQ(strip.x, play.x);
      EXPECT_EQ(strip.width, play.width);
      EXPECT_EQ(request->bottom ? play.y + play.height : strip.y + strip.height, request->bottom ? strip.y : play.y);
      EXPECT_NEAR(strip.height, 0.09 * play.height, 1.0);
      EXPECT_TRUE(play.width == shape.w || box.content().height >= shape.h - 1) << "as large as the window allows";
      EXPECT_LE(play.height, alone.height);
    }
}

TEST(Letterbox, StripContinuesTheCameraViewAndLeavesAPhoneBoardInPlace) {
  // A phone has room above the board: the board stays where it was, the banner fills the bar.
  Letterbox alone = Letterbox::Fit(1170, 2532), box = Letterbox::Fit(1170, 2532, StripRequest{false, 0.09f});
  EXPECT_EQ(box.playArea(), alone.playArea());
  // A desktop window has none: the board shrinks below the strip.
  box = Letterbox::Fit(450, 800, StripRequest{false, 0.09f});
  EXPECT_EQ(box.strip.y, 0);
  EXPECT_EQ(box.y, box.strip.height);
  // The strip's middle is the world just above the camera's top edge, where the banner stands.
  Camera camera;
  camera.SetScreenSize(box.width, box.height);
  Vector3 world = camera.ScreenToWorldPoint(
      box.ToScreen(box.strip.x + box.strip.width / 2.0f, box.strip.y + box.strip.height / 2.0f));
  EXPECT_NEAR(world.x, 0, 0.02);
  EXPECT_NEAR(world.y, 5.45, 0.02);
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
