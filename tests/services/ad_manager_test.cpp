/*
 * Drives an ad controller frame by frame on the headless runtime and checks what the house ads
 * show, log and pay. A banner or interstitial starts loading at the call, while a video request
 * waits for the next frame to start its load; DeliverLoads then finishes the load and hands it
 * over, and a further frame lets a waiting routine show the ad. The tests keep to that order.
 * NewLines moves one shared log position past the lines its filter rejects too, so a check sees
 * just what was written since the previous call.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ads/house_ads.h"
#include "platform/engine/draw_order.h"
#include "platform/engine/roles.h"
#include "platform/engine/screen_strip.h"
#include "services/ad_manager.h"
#include "services_fixture.h"

namespace {

using services::AdManager;

// Stands in for the single-player controller: counts the gifts it gets.
struct GiftCounter : platform::Behaviour, platform::RewardedGiftRole {
  std::string_view ClassName() const override { return "GiftCounter"; }
  void RewardedVideoGift() override { ++gifts; }
  int gifts = 0;
};

// Stands in for a game controller beneath the ads: the tag under each first touch that begins.
struct TapRecorder : platform::Behaviour {
  std::string_view ClassName() const override { return "TapRecorder"; }
  void Update() override {
    const auto& input = engine().input();
    // The count is tested first because GetTouch(0) needs a touch to exist. Only the Began phase
    // passes, so a tap that lasts two frames adds one tag.
    if (input.touchCount() == 0 || input.GetTouch(0).phase != platform::TouchPhase::Began) return;
    platform::Vector3 world = engine().mainCamera().ScreenToWorldPoint(input.GetTouch(0).position);
    auto hit = engine().Raycast({world.x, world.y});
    // A touch over nothing records an empty tag, so the length of the list still counts the
    // touches.
    tags.push_back(hit ? hit->gameObject().tag : "");
  }
  std::vector<std::string> tags;
};

class AdManagerTest : public testing_support::RuntimeTest {
 protected:
  // A scene holding an ad controller and a gift counter, started.
  void NewScene() {
    // Removes the previous scene's objects but keeps the runtime, so settings, log and banners
    // already made carry over into the new scene.
    if (ads) engine().Destroy(ads->gameObject());
    if (gift) engine().Destroy(gift->gameObject());
    ads = &engine().CreateObject("Ads").AddComponent<AdManager>();
    gift = &engine().CreateObject("Game").AddComponent<GiftCounter>();
    // The controller starts up in this frame; requests made before it would be dropped.
    Frames(1);
  }
  // Requests a rewarded video, lets it load and show, and plays it to its end.
  void WatchRewardedVideo() {
    ads->ShowRewardedVideo();
    // The request is only picked up in the next frame, so without this one DeliverLoads would have
    // no load to wait for.
    Frames(1);
    DeliverLoads();
    Frames(1);
    ASSERT_TRUE(Active("HouseAdVideo"));
    // Ten frames of 0.1 s make a second, and two more get past the end: a length of 5 s, for
    // instance, would give 52 frames, or 5.2 s.
    Frames(static_cast<int>(platform::kHouseVideoSeconds * 10) + 2, 0.1f);
    ASSERT_FALSE(Active("HouseAdVideo"));
  }
  AdManager* ads = nullptr;
  GiftCounter* gift = nullptr;
};

TEST_F(AdManagerTest, RequestsBeforeStartUpAreDroppedAfterTheirWarning) {
  ads = &engine().CreateObject("Ads").AddComponent<AdManager>();
  ads->ShowBannerAd();
  ads->ShowInterstitialAd();
  ads->ShowRewardedVideo();
  ads->ShowVideo();
  // The filter takes whatever line holds "in ", so the exact list also shows that the two video
  // requests log no such line.
  EXPECT_EQ(NewLines("in "), (std::vector<std::string>{"in ShowBannerAd", "in ShowInterstitialAd"}));
  EXPECT_FALSE(ads->bannerView);
  EXPECT_FALSE(ads->interstitial);
  EXPECT_FALSE(ads->showRewardedVideo);
  EXPECT_FALSE(ads->showVideo);
  Frames(1);
  // Start-up has now made the ad request, yet no video appears: the early requests were dropped,
  // not put off.
  EXPECT_TRUE(ads->adRequest);
  EXPECT_FALSE(ads->rewardBasedVideo);
}

TEST_F(AdManagerTest, BannerShowsAtTheTopOnceLoadedAndOutlivesItsController) {
  NewScene();
  // With no banner made yet, hiding and showing again must do nothing, and above all must not
  // create one.
  ads->HideBannerAd();
  ads->ShowBannerAdAgain();
  EXPECT_FALSE(ads->bannerView);
  ads->ShowBannerAd();
  EXPECT_FALSE(Active("HouseAdBanner"));
  DeliverLoads();
  ASSERT_TRUE(Active("HouseAdBanner"));
  // In the strip above the play area, just beyond the top of the world the scene sees.
  EXPECT_NEAR(engine().Find("HouseAdBanner")->transform.position().y, 5.45f, 1e-4);
  std::optional<platform::StripRequest> strip = platform::ActiveStrip(platform::DrawOrder(engine()));
  ASSERT_TRUE(strip);
  EXPECT_FALSE(strip->bottom);
  EXPECT_NEAR(strip->share, 0.09f, 1e-6);
  ads->HideBannerAd();
  EXPECT_FALSE(Active("HouseAdBanner"));
  EXPECT_EQ(platform::ActiveStrip(platform::DrawOrder(engine())), std::nullopt)
      << "the play area takes the whole window again";
  ads->ShowBannerAdAgain();
  EXPECT_TRUE(Active("HouseAdBanner"));

  // A new scene's controller makes a second banner view; the first is neither hidden nor gone.
  NewScene();
  ads->ShowBannerAd();
  DeliverLoads();
  std::vector<platform::SceneObject*> strips;
  // Find gives back a single object, so two banners of the same name have to be counted in the
  // full list.
  for (auto* o : engine().ObjectsInOrder(false))
    if (o->name == "HouseAdBanner") strips.push_back(o);
  EXPECT_EQ(strips.size(), 2u);
}

TEST_F(AdManagerTest, SecondInterstitialRequestReplacesTheFirstAndOnlyItShows) {
  NewScene();
  ads->ShowInterstitialAd();
  // Keeps hold of the first ad, so that its state can still be asked after the second request has
  // taken its place in the controller.
  auto first = ads->interstitial;
  ads->ShowInterstitialAd();
  auto second = ads->interstitial;
  EXPECT_NE(first, second);
  DeliverLoads();
  Frames(1);
  EXPECT_TRUE(Active("HouseAdInterstitial"));
  EXPECT_TRUE(first->IsLoaded()) << "the first interstitial is never shown";
  // Showing an ad uses up its load, so this tells that the second one was shown.
  EXPECT_FALSE(second->IsLoaded());

  // The routine that came second finds the shown ad no longer loaded and waits on; it never
  // brings the closed ad back.
  Tap("HouseAdInterstitialClose");
  Frames(3);
  EXPECT_FALSE(Active("HouseAdInterstitial"));
}

TEST_F(AdManagerTest, WatchedRewardedVideoGrantsOneGiftPerVideoAndAPlainVideoNone) {
  NewScene();
  WatchRewardedVideo();
  // The exact list fixes the order as well: the reward comes after the start and before the close.
  EXPECT_EQ(
      NewLines("HandleRewardBasedVideo"),
      (std::vector<std::string>{
          "HandleRewardBasedVideoLoaded event received", "HandleRewardBasedVideoOpened event received",
          "HandleRewardBasedVideoStarted event received", "HandleRewardBasedVideoRewarded event received for 1 Reward",
          "HandleRewardBasedVideoClosed event received"}));
  EXPECT_EQ(gift->gifts, 1);

  WatchRewardedVideo();
  EXPECT_EQ(gift->gifts, 2) << "a second request must not register the handlers twice";
  // The list above already took the first video's lines, so one line is left for the second.
  // Handlers registered twice would log two here and bring the gifts to 3.
  EXPECT_EQ(NewLines("Rewarded event").size(), 1u);

  ads->ShowVideo();
  Frames(1);
  DeliverLoads();
  Frames(1);
  ASSERT_TRUE(Active("HouseAdVideo"));
  Frames(60, 0.1f);
  EXPECT_FALSE(Active("HouseAdVideo"));
  EXPECT_EQ(gift->gifts, 2) << "a plain video pays nothing";
}

TEST_F(AdManagerTest, ClosingTheVideoEarlyPaysNothing) {
  NewScene();
  ads->ShowRewardedVideo();
  Frames(1);
  DeliverLoads();
  // Ten frames of 0.1 s are one second, which leaves the video still running with its progress bar
  // partly grown.
  Frames(10, 0.1f);
  ASSERT_TRUE(Active("HouseAdVideo"));
  EXPECT_GT(engine().Find("HouseAdVideoProgress")->transform.localScale.x, 0.1f);
  // A button of the game right under the close button must not get the tap.
  auto& button = engine().CreateObject("GameButton");
  button.tag = "checkButton";
  button.transform.localPosition = engine().Find("HouseAdVideoClose")->transform.position();
  // Takes over the close button's x and y but not its depth.
  button.transform.localPosition.z = 0;
  button.AddComponent<platform::BoxCollider2D>();
  auto& recorder = button.AddComponent<TapRecorder>();
  Frames(1);
  Tap("HouseAdVideoClose");
  EXPECT_FALSE(Active("HouseAdVideo"));
  // One entry means one touch began, and its tag shows that the ray met the close button before
  // the game's button.
  EXPECT_EQ(recorder.tags, std::vector<std::string>{"adClose"});
  // Runs 6 s on, past the point where the video would have ended, so that a late reward would be
  // noticed.
  Frames(60, 0.1f);
  EXPECT_EQ(gift->gifts, 0);
  EXPECT_EQ(NewLines("Closed event").size(), 1u);
}

TEST_F(AdManagerTest, RewardedAndPlainRequestsInOneFrameShareTheVideo) {
  NewScene();
  ads->ShowRewardedVideo();
  ads->ShowVideo();
  Frames(1);
  // Both routines hold the same video object, so there is one load, and whichever routine shows it
  // first decides whether it pays.
  EXPECT_EQ(ads->rewardBasedVideo, ads->basedVideo);
  DeliverLoads();
  Frames(1);
  EXPECT_TRUE(Active("HouseAdVideo"));
  Frames(60, 0.1f);
  EXPECT_EQ(gift->gifts, 1) << "the rewarded routine came first and showed it";
}

TEST_F(AdManagerTest, APlainVideoAskedForDuringARewardedOneLeavesItsRewardOwed) {
  NewScene();
  ads->ShowRewardedVideo();
  Frames(1);
  DeliverLoads();
  Frames(10, 0.1f);
  ASSERT_TRUE(Active("HouseAdVideo"));
  ads->ShowVideo();
  Frames(1);
  DeliverLoads();
  // The plain request came one second into the rewarded video; these 6 s carry that video past its
  // end, where its gift is still due.
  Frames(60, 0.1f);
  EXPECT_EQ(gift->gifts, 1);
}

TEST_F(AdManagerTest, FailedVideoLoadFallsBackToOneInterstitial) {
  // The two ways to fail: a setting that refuses the load while the network is up, and a lost
  // network with the setting off.
  struct Case {
    const char* failSetting;
    platform::Reachability reach;
    const char* message;
  };
  for (const Case& c : {Case{"1", platform::Reachability::ReachableViaLocalAreaNetwork, "No fill"},
                        Case{"0", platform::Reachability::NotReachable, "Network Error"}}) {
    SCOPED_TRACE(c.message);
    NewScene();
    engine().settings().Set(platform::kAdsFailSetting, c.failSetting);
    backend.SetReachability(c.reach);
    // The second round would find handlers that had been added again: the message and the fallback
    // would then be counted twice.
    for (int request = 0; request < 2; ++request) {
      NewLines();
      ads->ShowRewardedVideo();
      Frames(1);
      DeliverLoads();
      // Taken once and counted twice, because a second NewLines call would find the lines already
      // used up.
      std::vector<std::string> lines = NewLines();
      EXPECT_EQ(std::count(lines.begin(), lines.end(),
                           std::string("HandleRewardBasedVideoFailedToLoad event received with message: ") + c.message),
                1);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "in ShowInterstitialAd"), 1) << "request " << request;
    }
    // The fallback interstitials began loading during the failure, so their own results are still
    // to be delivered.
    DeliverLoads();
    Frames(3);
    EXPECT_FALSE(Active("HouseAdVideo"));
    EXPECT_FALSE(Active("HouseAdInterstitial")) << "the fallback interstitial fails too";
    // Settings and reachability outlast NewScene, so they are put back for the next case.
    engine().settings().Set(platform::kAdsFailSetting, "0");
    backend.SetReachability(platform::Reachability::ReachableViaLocalAreaNetwork);
  }
}

TEST_F(AdManagerTest, HandlersOfAGoneControllerNeverRun) {
  NewScene();
  ads->ShowRewardedVideo();
  Frames(1);
  auto video = ads->rewardBasedVideo;
  EXPECT_EQ(video->OnAdRewarded.HandlerCount(), 1u);
  engine().Destroy(ads->gameObject());
  // The object is gone, and a pointer left here would be used again by NewScene.
  ads = nullptr;
  Frames(1);
  EXPECT_EQ(video->OnAdRewarded.HandlerCount(), 0u);
  NewLines();
  DeliverLoads();
  EXPECT_TRUE(NewLines("HandleRewardBasedVideo").empty());
  // The load did complete, so the empty log comes from the removed handlers and not from a load
  // that never arrived.
  EXPECT_TRUE(video->IsLoaded());
}

TEST(RewardAmountTest, UsesTheShortestGeneralForm) {
  EXPECT_EQ(services::FormatRewardAmount(1), "1");
  EXPECT_EQ(services::FormatRewardAmount(0.5), "0.5");
  EXPECT_EQ(services::FormatRewardAmount(30), "30");
  // Large amounts turn to exponent form with a capital E and a signed exponent, while 30 stays
  // plain and 0.5 gets no trailing zeros.
  EXPECT_EQ(services::FormatRewardAmount(1e20), "1E+20");
}

}  // namespace
