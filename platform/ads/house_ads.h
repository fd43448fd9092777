#pragma once
// HouseAds: the advertising SDK of the desktop and the tests. Its ads are the game's own
// images from content/ads, shown as scene objects that survive scene loads and lie in front of
// everything (so they are drawn on top and take the taps):
//   - a banner at the top (or bottom) of the screen, "HouseAdBanner", in a strip of its own
//     beside the play area (platform/engine/screen_strip.h), so it covers nothing of the game;
//   - an interstitial over the whole screen with a close button, "HouseAdInterstitial" and
//     "HouseAdInterstitialClose";
//   - the rewarded video over the whole screen, "HouseAdVideo", whose progress bar fills over
//     5 seconds of frame time and then reports the reward and closes; its close button
//     "HouseAdVideoClose" closes it early without a reward.
// Loads complete after a short delay on a worker thread and are delivered on the main thread.
// A load fails with an error message when the internet is not reachable, or always when the
// setting "ads.fail" is "1". The setting "ads.loadDelay" gives the delay in seconds (0.5).

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ads/ad_sdk.h"
#include "platform/engine/ref.h"
#include "platform/engine/timer_thread.h"

namespace platform {

class Engine;
class HouseAdPanel;
class SceneObject;

inline constexpr const char* kAdsFailSetting = "ads.fail";
// The tag of the full-screen ads' close buttons, which the keyboard's focus also reaches.
inline constexpr const char* kAdCloseTag = "adClose";
inline constexpr const char* kAdsLoadDelaySetting = "ads.loadDelay";
// How long the house video plays before it pays its reward, in seconds of frame time.
inline constexpr float kHouseVideoSeconds = 5;

class HouseAds : public AdSdk {
 public:
  // Makes nothing yet; the ad objects are made when first needed.
  explicit HouseAds(Engine& engine);
  ~HouseAds() override;

  void Initialize(const std::string& appId) override;
  std::shared_ptr<BannerView> NewBannerView(const std::string& adUnitId, AdSize size, AdPosition position) override;
  std::shared_ptr<InterstitialAd> NewInterstitialAd(const std::string& adUnitId) override;
  std::shared_ptr<RewardBasedVideoAd> RewardBasedVideo() override;

  // Waits until every load started so far has been handed to the main thread; the next frame
  // delivers them (for tests).
  void WaitUntilLoadsPosted() { worker_.WaitUntilIdle(); }

  // What a load started now will do: nothing when it will succeed, else the error message.
  std::optional<std::string> LoadFailure() const;
  // Runs `completion` on the main thread after the load delay, unless this provider is gone.
  void CompleteLater(std::function<void()> completion);
  // The shared full-screen panels, made on first use.
  HouseAdPanel& InterstitialPanel();
  HouseAdPanel& VideoPanel();
  // A banner strip object, hidden.
  SceneObject& MakeBanner(AdPosition position);

 private:
  HouseAdPanel& MakePanel(const char* name, const char* tag, const char* sprite, bool video);

  Engine& engine_;
  TimerThread worker_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<RewardBasedVideoAd> video_;
  // Every banner view stays, as does its strip, when the controller that asked for it goes.
  std::vector<std::shared_ptr<BannerView>> banners_;
  Ref<HouseAdPanel> interstitialPanel_;
  Ref<HouseAdPanel> videoPanel_;
  std::string appId_;
};

}  // namespace platform
