/*
 * Checks the engine's rules by loading fixture scenes, running frames one by one and reading the
 * outcome from a Probe controller. Probe counts its starts, updates and passes and calls onUpdate
 * from within its update, which lets a test act in the middle of a frame. The order inside a frame
 * is much of what is pinned down: posted work before the updates, a requested scene load after
 * them. Random and Camera are tested on their own, without an engine.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine_fixture.h"

namespace {

using platform::Vector2;
using testing_support::EngineTest;
using testing_support::Probe;

TEST_F(EngineTest, RaycastPicksNearestEnabledActiveColliderThenTheOneDrawnLast) {
  Load("probe");
  struct Case {
    Vector2 point;
    const char* expected;  // nullptr: no hit
  };
  // "Hidden" (z -5) and "Disabled" (z -4) overlap "Near" (z -2) and "Far" (z 0) but never count.
  for (const Case& c : {Case{{0, 0}, "Near"}, Case{{0.9f, 0.9f}, "Near"}, Case{{3, 0}, "SameDepthLast"},
                        Case{{1.2f, 0}, nullptr}, Case{{-2, -2}, nullptr}}) {
    auto hit = engine->Raycast(c.point);
    if (!c.expected) {
      EXPECT_FALSE(hit) << c.point.x << "," << c.point.y;
      continue;
    }
    ASSERT_TRUE(hit) << c.expected;
    EXPECT_EQ(hit->gameObject().name, c.expected);
  }
  // With Near out of the way the ray meets Far, the next one in depth.
  engine->Find("Near")->GetComponent<platform::BoxCollider2D>()->enabled = false;
  EXPECT_EQ(engine->Raycast({0, 0})->gameObject().name, "Far");
}

TEST_F(EngineTest, RaycastUsesWorldScaleOfTheHierarchy) {
  Load("probe");
  auto& holder = engine->Find("Holder")->transform;
  auto& square = engine->Instantiate(*engine->Template("Square"));
  square.transform.SetParent(&holder);
  // Set after SetParent, so that the position counts from Holder.
  square.transform.localPosition = {1, 0, -1};
  // World centre (1 + 2*1, 1) = (3, 1) with size 1.5 * 2 = 3, at depth -1 (nearer than z 0).
  EXPECT_EQ(square.transform.position(), (platform::Vector3{3, 1, -1}));
  // The square reaches 3 / 2 = 1.5 from its centre (3, 1): x from 1.5 to 4.5, y from -0.5 to 2.5.
  // The first point lies just inside, and x 4.6 just outside.
  EXPECT_EQ(engine->Raycast({4.4f, 2.4f})->gameObject().name, "Square");
  EXPECT_FALSE(engine->Raycast({4.6f, 1}));
}

TEST_F(EngineTest, SceneLoadHappensOnlyAtTheEndOfTheFrame) {
  Load("probe");
  std::string sceneDuringUpdate;
  probe().onUpdate = [&] {
    // This is only a request. The running update belongs to an object of the old scene, which must
    // stay until the frame has finished with it.
    engine->LoadScene("other");
    sceneDuringUpdate = engine->ActiveSceneName();
  };
  engine->RunFrame(0.1f);
  EXPECT_EQ(sceneDuringUpdate, "probe");
  EXPECT_EQ(engine->ActiveSceneName(), "other");
  EXPECT_TRUE(engine->FindWithTag("other"));
  EXPECT_FALSE(engine->Find("Controller"));
}

TEST_F(EngineTest, FailedSceneLoadKeepsTheSceneAndLogs) {
  Load("probe");
  // The new scene must prove loadable before the old one is taken down; otherwise Controller would
  // be gone by the time the error is found.
  engine->LoadScene("missing_field");
  engine->RunFrame(0.1f);
  EXPECT_EQ(engine->ActiveSceneName(), "probe");
  EXPECT_TRUE(engine->Find("Controller"));
  EXPECT_TRUE(engine->log().Contains("field \"target\" is not assigned"));
}

TEST_F(EngineTest, KeptAliveObjectSurvivesASceneLoadWhileOthersGo) {
  Load("probe");
  // These refs turn empty when their object goes, so after the load they tell which of the two
  // survived.
  auto controller = engine->Find("Controller");
  auto near = engine->Find("Near");
  engine->DontDestroyOnLoad(*controller);
  // Gets the probe started before the load, so that a second start would show as starts == 2.
  engine->RunFrame(0.1f);
  ASSERT_EQ(probe().updates, 1);
  Load("other");
  EXPECT_TRUE(controller);
  EXPECT_FALSE(near);
  EXPECT_TRUE(engine->FindObjectOfType<Probe>());
  engine->RunFrame(0.1f);
  EXPECT_EQ(probe().updates, 2) << "a kept behaviour keeps running and is not started again";
  EXPECT_EQ(probe().starts, 1);
}

TEST_F(EngineTest, DestroyDuringAnUpdateEmptiesRefsAtOnceAndSkipsTheRestOfTheFrame) {
  Load("probe");
  auto a = engine->Find("A");
  auto holder = engine->Find("Holder");
  auto& later = engine->CreateObject("Later").AddComponent<Probe>();  // updated after the first probe
  int laterUpdates = 0;
  later.onUpdate = [&] { ++laterUpdates; };
  bool refsEmptyInUpdate = false;
  probe().onUpdate = [&] {
    // Waits for the second frame, when Later has had one update. If it still ran after being
    // destroyed, laterUpdates would be 2.
    if (probe().updates != 2) return;
    engine->Destroy(*holder);
    engine->Destroy(later.gameObject());
    // later is used again after its object was destroyed, so the memory must last at least until
    // this update is over.
    engine->Destroy(later.gameObject());  // twice is harmless
    // A is a child of Holder and goes with it, so both refs are empty while the update is still
    // running.
    refsEmptyInUpdate = !a && !holder;
  };
  engine->RunFrame(0.1f);
  engine->RunFrame(0.1f);
  EXPECT_TRUE(refsEmptyInUpdate);
  EXPECT_EQ(laterUpdates, 1) << "destroyed before its turn in the frame";
  EXPECT_EQ(engine->FindGameObjectsWithTag("item").size(), 0u);
  EXPECT_FALSE(engine->Find("Later"));
  // Another frame after the clean-up, to show that nothing still reaches for the destroyed
  // objects.
  engine->RunFrame(0.1f);
}

TEST_F(EngineTest, FrameRunsStartUpdateRoutinesAndInterfacePassInOrder) {
  Load("probe");
  std::vector<std::string> order;
  int resumed = 0;
  probe().onUpdate = [&] {
    order.push_back("update");
    // Started once, from the first update; the routine says it is done by returning true on its
    // fourth step.
    if (probe().updates == 1)
      probe().StartRoutine([&] {
        order.push_back("routine");
        return ++resumed == 4;
      });
  };
  engine->RunFrame(0.1f);
  EXPECT_EQ(probe().starts, 1);
  EXPECT_EQ(probe().passes, 1);
  EXPECT_EQ(resumed, 1) << "a routine's first step runs at once and it is not resumed again that frame";
  for (int i = 0; i < 5; ++i) engine->RunFrame(0.1f);
  EXPECT_EQ(resumed, 4) << "resumed once per frame until done, then never again";
  // Six frames: in the first four a routine step follows the update, and the last two have the
  // update alone.
  EXPECT_EQ(order, (std::vector<std::string>{"update", "routine", "update", "routine", "update", "routine", "update",
                                             "routine", "update", "update"}));
}

TEST_F(EngineTest, RoutineEndsWithItsObject) {
  Load("probe");
  int resumed = 0;
  // The first step runs here, the second in the next frame. The object is then destroyed, so the
  // count stays at 2, far from the routine's own end.
  probe().StartRoutine([&] { return ++resumed > 100; });
  engine->RunFrame(0.1f);
  engine->Destroy(probe().gameObject());
  engine->RunFrame(0.1f);
  EXPECT_EQ(resumed, 2);
}

TEST_F(EngineTest, InstantiateCopiesComponentsAndChildrenButLeavesTheTemplateAlone) {
  Load("probe");
  EXPECT_FALSE(engine->FindWithTag("templateTag")) << "templates are outside the scene";
  auto& copy = engine->Instantiate(*engine->Template("Square"));
  copy.GetComponent<platform::SpriteRenderer>()->sprite = platform::Sprite{"red"};
  // The copy has its own components: making it red leaves the template blue.
  EXPECT_EQ(engine->Template("Square")->GetComponent<platform::SpriteRenderer>()->sprite.name, "blue");
  EXPECT_EQ(copy.GetComponent<platform::SpriteRenderer>()->color, (platform::Color32{1, 2, 3, 4}));
  ASSERT_EQ(copy.transform.childCount(), 1);
  EXPECT_EQ(copy.transform.GetChild(0)->gameObject().GetComponent<platform::TextMesh>()->text, "x");
  // The same search found nothing at the start, so what it finds now is the copy.
  EXPECT_TRUE(engine->FindWithTag("templateTag"));
}

TEST_F(EngineTest, ThrowingControllerIsLoggedAndTheFrameGoesOn) {
  Load("probe");
  auto& later = engine->CreateObject("Later").AddComponent<Probe>();
  probe().onUpdate = [] { throw std::runtime_error("bad stored value"); };
  // A second failure in another place: this one is thrown from the queue, with more work waiting
  // behind it.
  engine->mainThread().Post([] { throw std::runtime_error("bad report"); });
  int posted = 0;
  engine->mainThread().Post([&] { ++posted; });
  engine->RunFrame(0.1f);
  engine->RunFrame(0.1f);
  EXPECT_EQ(later.updates, 2) << "the behaviours after the throwing one still run";
  // The throwing behaviour is not switched off; it still gets its interface pass in both frames.
  EXPECT_EQ(probe().passes, 2);
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(engine->log().Contains("Probe.Update failed: bad stored value"));
  EXPECT_TRUE(engine->log().Contains("posted work failed: bad report"));
}

TEST_F(EngineTest, PauseReachesActiveBehaviours) {
  Load("probe");
  engine->SetPaused(true);
  engine->SetPaused(false);
  EXPECT_EQ(probe().pauses, (std::vector<bool>{true, false}));
}

TEST_F(EngineTest, MainThreadQueueRunsPostedWorkAtTheStartOfTheNextFrame) {
  Load("probe");
  int updatesSeen = -1;
  std::thread worker([&] { engine->mainThread().Post([&] { updatesSeen = probe().updates; }); });
  // After the join the work has surely been posted, so the -1 below shows that Post only stores it
  // and does not run it on the worker.
  worker.join();
  EXPECT_EQ(updatesSeen, -1);
  engine->RunFrame(0.1f);
  EXPECT_EQ(updatesSeen, 0) << "delivered before the frame's updates";
}

TEST(Random, RangeKeepsItsBoundsAndReplaysFromASeed) {
  // Two generators with one seed must give the same numbers as long as they are asked for the same
  // ranges in the same order.
  platform::Random a(42), b(42);
  for (int i = 0; i < 1000; ++i) {
    int x = a.Range(0, 7);
    EXPECT_GE(x, 0);
    EXPECT_LT(x, 7);
    EXPECT_EQ(x, b.Range(0, 7));
  }
  // An empty or reversed range gives its lower bound and does not fail. The upper bound is
  // excluded, so (0, 1) can only give 0.
  EXPECT_EQ(a.Range(5, 5), 5);
  EXPECT_EQ(a.Range(5, 2), 5);
  EXPECT_EQ(a.Range(0, 1), 0);
}

TEST(Camera, ScreenAndWorldPointsRoundTrip) {
  platform::Camera camera;
  camera.SetScreenSize(900, 1600);
  auto world = camera.ScreenToWorldPoint({900, 1600});
  // The top right corner of the screen: the view reaches 5 units up, and across it 5 * 900 / 1600
  // = 2.8125.
  EXPECT_FLOAT_EQ(world.x, 2.8125f);
  EXPECT_FLOAT_EQ(world.y, 5);
  auto screen = camera.WorldToScreenPoint({-1, 2, 0});
  auto back = camera.ScreenToWorldPoint(screen);
  EXPECT_FLOAT_EQ(back.x, -1);
  EXPECT_FLOAT_EQ(back.y, 2);
}

}  // namespace
