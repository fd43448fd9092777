#pragma once
// AdManager: the advertising controller of a scene that shows ads (the single-player scene and
// the online race). It shows the top banner, interstitials, and the shared video as a rewarded
// video (which grants the single-player gift once watched) or as a plain video. It has no
// editor fields.
//
// Show requests made before the scene has started are dropped. The video requests wait for the
// next interface pass; every ad is shown by a routine that tests once per frame whether it has
// loaded. The controller registers its handlers on the shared video once, and they go with it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ads/ad_sdk.h"
#include "platform/engine/behaviour.h"
#include "platform/engine/roles.h"

namespace services {

// Settings keys of the advertising ids, and the values the app runs with unless told otherwise.
inline constexpr const char* kAdAppIdSetting = "ads.appId";
inline constexpr const char* kBannerAdUnitSetting = "ads.bannerUnit";
inline constexpr const char* kVideoAdUnitSetting = "ads.videoUnit";
inline constexpr const char* kInterstitialAdUnitSetting = "ads.interstitialUnit";
inline constexpr const char* kDefaultAdAppId = "tintaro-house-app";
inline constexpr const char* kDefaultBannerAdUnit = "tintaro-house-banner";
inline constexpr const char* kDefaultVideoAdUnit = "tintaro-house-video";
inline constexpr const char* kDefaultInterstitialAdUnit = "tintaro-house-interstitial";

// The amount in the number format of the reward log line: "1", "0.5", "1E+20".
std::string FormatRewardAmount(double amount);

class AdManager : public platform::Behaviour, public platform::AdvertisingRole {
 public:
  std::string_view ClassName() const override { return "AdManager"; }
  void VisitFields(platform::FieldVisitor& fields) override;

  // Initialises the SDK and builds the one ad request. Without an SDK nothing is ever shown.
  void Start() override;
  // Carries out the waiting video requests, the rewarded one first.
  void OnInterfacePass() override;

  // Creates the banner on first use, then shows it.
  void ShowBannerAd() override;
  // Hides the banner, if there is one.
  void HideBannerAd() override;
  // Shows the existing banner again, if there is one.
  void ShowBannerAdAgain();
  // Loads a new interstitial, replacing any earlier one, and shows it once it has loaded.
  void ShowInterstitialAd() override;
  // Asks for the rewarded video at the next interface pass.
  void ShowRewardedVideo() override;
  // Asks for the plain video at the next interface pass.
  void ShowVideo() override;

  // Routine steps: each shows its ad and finishes once the ad reports itself loaded.
  bool InterstitialEnumerator();
  bool RewardedVideoEnumerator();
  bool VideoEnumerator();

  void HandleRewardBasedVideoLoaded(platform::RewardBasedVideoAd& sender);
  void HandleRewardBasedVideoFailedToLoad(platform::RewardBasedVideoAd& sender, const std::string& message);
  void HandleRewardBasedVideoOpened(platform::RewardBasedVideoAd& sender);
  void HandleRewardBasedVideoStarted(platform::RewardBasedVideoAd& sender);
  void HandleRewardBasedVideoRewarded(platform::RewardBasedVideoAd& sender, const platform::Reward& reward);
  void HandleRewardBasedVideoClosed(platform::RewardBasedVideoAd& sender);
  void HandleRewardBasedVideoLeftApplication(platform::RewardBasedVideoAd& sender);

  bool showRewardedVideo = false;
  bool showVideo = false;
  std::optional<platform::AdRequest> adRequest;
  std::shared_ptr<platform::BannerView> bannerView;
  std::shared_ptr<platform::InterstitialAd> interstitial;
  std::shared_ptr<platform::RewardBasedVideoAd> rewardBasedVideo;
  std::shared_ptr<platform::RewardBasedVideoAd> basedVideo;

 private:
  void RegisterVideoHandlers();
  std::string Setting(const char* key, const char* fallback) const;

  platform::AdSdk* sdk_ = nullptr;
  // This controller's handlers on the shared video, registered at its first rewarded request.
  std::vector<platform::AdSubscription> videoHandlers_;
  // The video on screen was shown for a rewarded request and has not paid its reward yet.
  bool rewardOwed_ = false;
  // Between the video's opening and its closing: a show asked for meanwhile shows nothing, so
  // it must not change what the video on screen pays.
  bool videoOnScreen_ = false;
};

}  // namespace services
