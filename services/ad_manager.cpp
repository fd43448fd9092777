/*
 * Runs the ads of a scene on top of the platform's advertising SDK. Start builds the ad request,
 * and its presence is the sign to the show methods that the SDK is there. Banner and interstitial
 * requests act at once, while video requests set a flag that the next interface pass turns into a
 * load and a waiting routine. The rewarded and plain requests share one video object, so two
 * private flags record whether the video on screen still owes a reward. The video's events settle
 * those flags and fall back to an interstitial when loading fails.
 */
#include "services/ad_manager.h"

#include <charconv>
#include <utility>

#include "platform/engine/engine.h"
#include "platform/engine/fields.h"

namespace services {

std::string FormatRewardAmount(double amount) {
  char buffer[64];
  // Without a format or precision, to_chars writes the shortest text that reads back as the same
  // number, with a point in every locale. A failed conversion gives the empty text.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, amount);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  for (char& c : text)
    if (c == 'e') c = 'E';
  return text;
}

void AdManager::VisitFields(platform::FieldVisitor& fields) {
  fields.Code("showRewardedVideo", showRewardedVideo);
  fields.Code("showVideo", showVideo);
  // The ad objects are reported only as present or absent.
  fields.Code("adRequest", adRequest.has_value());
  fields.Code("bannerView", bannerView != nullptr);
  fields.Code("interstitial", interstitial != nullptr);
  fields.Code("rewardBasedVideo", rewardBasedVideo != nullptr);
  fields.Code("basedVideo", basedVideo != nullptr);
}

std::string AdManager::Setting(const char* key, const char* fallback) const {
  return engine().settings().Get(key, fallback);
}

void AdManager::Start() {
  sdk_ = engine().services().Get<platform::AdSdk>();
  // Returning here leaves adRequest empty, so later show requests end at their own test and never
  // reach the null sdk_.
  if (!sdk_) {
    engine().log().Warning("no advertising SDK on this platform; no ads are shown");
    return;
  }
  sdk_->Initialize(Setting(kAdAppIdSetting, kDefaultAdAppId));
  adRequest = platform::AdRequestBuilder().Build();
}

void AdManager::ShowBannerAd() {
  engine().log().Warning("in ShowBannerAd");
  if (!adRequest) return;
  // The banner is created and loaded once; later calls only show it, even after HideBannerAd.
  if (!bannerView) {
    bannerView = sdk_->NewBannerView(Setting(kBannerAdUnitSetting, kDefaultBannerAdUnit), platform::AdSize::Banner,
                                     platform::AdPosition::Top);
    bannerView->LoadAd(*adRequest);
  }
  bannerView->Show();
}

void AdManager::HideBannerAd() {
  if (bannerView) bannerView->Hide();
}

void AdManager::ShowBannerAdAgain() {
  if (bannerView) bannerView->Show();
}

void AdManager::ShowInterstitialAd() {
  engine().log().Warning("in ShowInterstitialAd");
  if (!adRequest) return;
  interstitial = sdk_->NewInterstitialAd(Setting(kInterstitialAdUnitSetting, kDefaultInterstitialAdUnit));
  interstitial->LoadAd(*adRequest);
  // The ad has only begun to load here, so showing it is left to the routine.
  StartRoutine([this] { return InterstitialEnumerator(); });
}

void AdManager::ShowRewardedVideo() {
  if (adRequest) showRewardedVideo = true;
}

void AdManager::ShowVideo() {
  if (adRequest) showVideo = true;
}

// The flags are set only while adRequest holds a value, so sdk_ and the request can be used here
// without another test. Several requests of one kind before a pass end in one load.
void AdManager::OnInterfacePass() {
  if (showRewardedVideo) {
    rewardBasedVideo = sdk_->RewardBasedVideo();
    rewardBasedVideo->LoadAd(*adRequest, Setting(kVideoAdUnitSetting, kDefaultVideoAdUnit));
    // Must follow the assignment of rewardBasedVideo, which the registration dereferences.
    RegisterVideoHandlers();
    showRewardedVideo = false;
    StartRoutine([this] { return RewardedVideoEnumerator(); });
  }
  if (showVideo) {
    engine().log().Warning("in showVideo");
    basedVideo = sdk_->RewardBasedVideo();
    basedVideo->LoadAd(*adRequest, Setting(kVideoAdUnitSetting, kDefaultVideoAdUnit));
    showVideo = false;
    StartRoutine([this] { return VideoEnumerator(); });
  }
}

void AdManager::RegisterVideoHandlers() {
  // Once per controller: registering at every request would make one video pay its reward (and
  // one failed load ask for an interstitial) once per request made so far.
  if (!videoHandlers_.empty()) return;
  platform::Ref<AdManager> self = gameObject().GetRef<AdManager>();
  auto& video = *rewardBasedVideo;
  // The subscriptions go with this controller; the ref also keeps a handler that runs between the
  // destruction of its object and the release of its memory away from it.
  videoHandlers_.push_back(video.OnAdLoaded.Add([self](platform::RewardBasedVideoAd& sender) {
    if (self) self->HandleRewardBasedVideoLoaded(sender);
  }));
  videoHandlers_.push_back(
      video.OnAdFailedToLoad.Add([self](platform::RewardBasedVideoAd& sender, const std::string& message) {
        if (self) self->HandleRewardBasedVideoFailedToLoad(sender, message);
      }));
  videoHandlers_.push_back(video.OnAdOpening.Add([self](platform::RewardBasedVideoAd& sender) {
    if (self) self->HandleRewardBasedVideoOpened(sender);
  }));
  videoHandlers_.push_back(video.OnAdStarted.Add([self](platform::RewardBasedVideoAd& sender) {
    if (self) self->HandleRewardBasedVideoStarted(sender);
  }));
  videoHandlers_.push_back(
      video.OnAdRewarded.Add([self](platform::RewardBasedVideoAd& sender, const platform::Reward& reward) {
        if (self) self->HandleRewardBasedVideoRewarded(sender, reward);
      }));
  videoHandlers_.push_back(video.OnAdClosed.Add([self](platform::RewardBasedVideoAd& sender) {
    if (self) self->HandleRewardBasedVideoClosed(sender);
  }));
  videoHandlers_.push_back(video.OnAdLeavingApplication.Add([self](platform::RewardBasedVideoAd& sender) {
    if (self) self->HandleRewardBasedVideoLeftApplication(sender);
  }));
}

bool AdManager::InterstitialEnumerator() {
  // False keeps the routine waiting and true ends it. The member is read anew at each step, so the
  // routine follows a replaced interstitial.
  if (!interstitial || !interstitial->IsLoaded()) return false;
  interstitial->Show();
  return true;
}

bool AdManager::RewardedVideoEnumerator() {
  if (!rewardBasedVideo || !rewardBasedVideo->IsLoaded()) return false;
  // Set before Show, so the debt is in place for whatever event the showing raises. With a video
  // already on screen the flag stays as it is: a rewarded request made during a plain video must
  // not make that video pay.
  if (!videoOnScreen_) rewardOwed_ = true;
  rewardBasedVideo->Show();
  return true;
}

bool AdManager::VideoEnumerator() {
  if (!basedVideo || !basedVideo->IsLoaded()) return false;
  // The same object plays the plain video; watching it to the end pays nothing.
  if (!videoOnScreen_) rewardOwed_ = false;
  basedVideo->Show();
  return true;
}

void AdManager::HandleRewardBasedVideoLoaded(platform::RewardBasedVideoAd&) {
  engine().log().Info("HandleRewardBasedVideoLoaded event received");
  // Asks the video itself, not the event, whether it is ready, and falls back to an interstitial
  // if it is not.
  if (!rewardBasedVideo->IsLoaded()) ShowInterstitialAd();
}

void AdManager::HandleRewardBasedVideoFailedToLoad(platform::RewardBasedVideoAd&, const std::string& message) {
  engine().log().Info("HandleRewardBasedVideoFailedToLoad event received with message: " + message);
  // The player gets an interstitial in place of the video; no reward is marked as owed for it.
  ShowInterstitialAd();
}

void AdManager::HandleRewardBasedVideoOpened(platform::RewardBasedVideoAd&) {
  engine().log().Info("HandleRewardBasedVideoOpened event received");
  videoOnScreen_ = true;
}

void AdManager::HandleRewardBasedVideoStarted(platform::RewardBasedVideoAd&) {
  engine().log().Info("HandleRewardBasedVideoStarted event received");
}

void AdManager::HandleRewardBasedVideoRewarded(platform::RewardBasedVideoAd&, const platform::Reward& reward) {
  engine().log().Info("HandleRewardBasedVideoRewarded event received for " + FormatRewardAmount(reward.amount) + " " +
                      reward.type);
  // Reads and clears the debt in one step, so a second reward event for the same showing grants
  // nothing. The debt is cleared even when the scene has no object to take the gift.
  if (!std::exchange(rewardOwed_, false)) return;
  if (auto gift = engine().FindObjectOfType<platform::RewardedGiftRole>()) gift->RewardedVideoGift();
}

void AdManager::HandleRewardBasedVideoClosed(platform::RewardBasedVideoAd&) {
  engine().log().Info("HandleRewardBasedVideoClosed event received");
  // A video closed early leaves its debt unpaid; dropping it here keeps it from passing to a later
  // showing.
  rewardOwed_ = false;
  videoOnScreen_ = false;
}

void AdManager::HandleRewardBasedVideoLeftApplication(platform::RewardBasedVideoAd&) {
  engine().log().Info("HandleRewardBasedVideoLeftApplication event received");
}

}  // namespace services
