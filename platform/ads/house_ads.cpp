/*
 * Serves banners, interstitials and a rewarded video from local images instead of an ad network. A
 * load settles its outcome at once, waits out a delay on the worker and reports through the
 * main-thread queue, where the ad is marked as loaded. Showing a full-screen ad uses up that load
 * and opens a panel shared by all ads of its kind, while each banner view has a strip object of
 * its own. The ad objects keep a plain reference to the provider, so they must not be used after
 * it is gone.
 */
#include "platform/ads/house_ads.h"

#include <cstdlib>

#include "platform/ads/house_ad_panel.h"
#include "platform/engine/engine.h"
#include "platform/engine/screen_strip.h"

namespace platform {

namespace {

// Sizes in world units of the images in content/ads and of the sprites the panels borrow.
constexpr Vector2 kScreen{5.62f, 10};
constexpr Vector2 kBanner{5.62f, 0.9f};
constexpr float kCloseButton = 1.28f;
constexpr float kBarSprite = 6;  // center_background, 600 px
// Ads lie in front of every scene object, the close buttons in front of their panels.
constexpr float kPanelZ = -100;
// Further back than the full-screen panels at -100, so an open panel lies in front of the banner.
constexpr float kBannerZ = -90;

// Joins two independent conditions, loaded and shown, into the active state of one strip object.
class HouseBanner : public BannerView, public std::enable_shared_from_this<HouseBanner> {
 public:
  HouseBanner(HouseAds& ads, Engine& engine, SceneObject& object) : ads_(ads), engine_(engine), object_(object.ref()) {}

  void LoadAd(const AdRequest&) override {
    // The outcome is fixed when the load starts; a connection lost or regained during the delay
    // does not change it.
    std::optional<std::string> failure = ads_.LoadFailure();
    // The waiting load holds only a weak pointer, so it does not keep the view alive. This needs
    // the view to be owned by a shared_ptr, which NewBannerView sees to.
    std::weak_ptr<HouseBanner> self = weak_from_this();
    ads_.CompleteLater([self, failure] {
      auto banner = self.lock();
      if (!banner) return;
      if (failure) {
        banner->engine_.log().Info("house banner failed to load: " + *failure);
        return;
      }
      banner->loaded_ = true;
      banner->Refresh();
    });
  }
  void Show() override {
    shown_ = true;
    Refresh();
  }
  void Hide() override {
    shown_ = false;
    Refresh();
  }

 private:
  void Refresh() {
    // Needing both flags lets Show come before or after the load completes: a banner shown early
    // appears on delivery, and one hidden meanwhile stays hidden.
    if (object_) object_->SetActive(loaded_ && shown_);
  }
  HouseAds& ads_;
  Engine& engine_;
  Ref<SceneObject> object_;
  bool loaded_ = false;
  bool shown_ = false;
};

class HouseInterstitial : public InterstitialAd, public std::enable_shared_from_this<HouseInterstitial> {
 public:
  HouseInterstitial(HouseAds& ads, Engine& engine) : ads_(ads), engine_(engine) {}

  void LoadAd(const AdRequest&) override {
    std::optional<std::string> failure = ads_.LoadFailure();
    std::weak_ptr<HouseInterstitial> self = weak_from_this();
    ads_.CompleteLater([self, failure] {
      auto ad = self.lock();
      if (!ad) return;
      if (failure)
        ad->engine_.log().Info("house interstitial failed to load: " + *failure);
      else
        ad->loaded_ = true;
    });
  }
  bool IsLoaded() const override { return loaded_; }
  void Show() override {
    if (!loaded_) return;
    // One load pays for one showing; the ad must be loaded again before the next Show does
    // anything.
    loaded_ = false;
    // A play time of 0 means the panel never completes by itself and stays until its close button
    // is tapped. The empty callbacks mean that nobody is told of it.
    ads_.InterstitialPanel().Open(0, {});
  }

 private:
  HouseAds& ads_;
  Engine& engine_;
  bool loaded_ = false;
};

// Turns the panel's callbacks into the SDK's events. Watching to the end raises the reward and
// then the close; the close button raises the close alone.
class HouseVideo : public RewardBasedVideoAd, public std::enable_shared_from_this<HouseVideo> {
 public:
  explicit HouseVideo(HouseAds& ads) : ads_(ads) {}

  void LoadAd(const AdRequest&, const std::string&) override {
    std::optional<std::string> failure = ads_.LoadFailure();
    std::weak_ptr<HouseVideo> self = weak_from_this();
    ads_.CompleteLater([self, failure] {
      auto video = self.lock();
      if (!video) return;
      if (failure) {
        video->OnAdFailedToLoad.Raise(*video, *failure);
        return;
      }
      video->loaded_ = true;
      video->OnAdLoaded.Raise(*video);
    });
  }
  bool IsLoaded() const override { return loaded_; }
  void Show() override {
    HouseAdPanel& panel = ads_.VideoPanel();
    // While a video is playing, a second Show returns before touching the loaded flag, so the
    // newly loaded video is kept for later and the running one keeps its callbacks.
    if (!loaded_ || panel.IsOpen()) return;
    loaded_ = false;
    std::weak_ptr<HouseVideo> self = weak_from_this();
    HouseAdPanel::Callbacks callbacks;
    callbacks.closed = [self] {
      if (auto video = self.lock()) video->OnAdClosed.Raise(*video);
    };
    callbacks.completed = [self] {
      if (auto video = self.lock()) {
        // The reward goes out before the close, so a close handler can already tell whether the
        // video was paid for.
        video->OnAdRewarded.Raise(*video, Reward{"Reward", 1});
        video->OnAdClosed.Raise(*video);
      }
    };
    callbacks.tapped = [self] {
      if (auto video = self.lock()) video->OnAdLeavingApplication.Raise(*video);
    };
    panel.Open(kHouseVideoSeconds, std::move(callbacks));
    // Both events are raised inside Show itself, after the panel is open and before any of its
    // play time has passed.
    OnAdOpening.Raise(*this);
    OnAdStarted.Raise(*this);
  }

 private:
  HouseAds& ads_;
  bool loaded_ = false;
};

// The local values are set after the parent, so they hold relative to it whatever SetParent does
// to them.
SceneObject& MakeChild(Engine& engine, SceneObject& parent, const std::string& name, Vector3 localPosition,
                       Vector3 localScale) {
  SceneObject& child = engine.CreateObject(name);
  child.transform.SetParent(&parent.transform);
  child.transform.localPosition = localPosition;
  child.transform.localScale = localScale;
  return child;
}

}  // namespace

HouseAds::HouseAds(Engine& engine) : engine_(engine) {}

// Completions already waiting in the main-thread queue can outlast the provider; they test this
// flag and then do nothing.
HouseAds::~HouseAds() { *alive_ = false; }

void HouseAds::Initialize(const std::string& appId) { appId_ = appId; }

std::optional<std::string> HouseAds::LoadFailure() const {
  // The setting is tested first, so a forced failure reports "No fill" even when offline.
  if (engine_.settings().Get(kAdsFailSetting) == "1") return "No fill";
  if (engine_.internetReachability() == Reachability::NotReachable) return "Network Error";
  return std::nullopt;
}

void HouseAds::CompleteLater(std::function<void()> completion) {
  // Text that is not a number counts as 0 and a negative delay is raised to 0; "0.5" gives 500 ms.
  double seconds = std::atof(engine_.settings().Get(kAdsLoadDelaySetting, "0.5").c_str());
  auto delay = std::chrono::milliseconds(static_cast<long>(std::max(seconds, 0.0) * 1000));
  std::weak_ptr<bool> alive = alive_;
  MainThreadQueue& mainThread = engine_.mainThread();
  // The worker only posts; the completion itself runs on the main thread, where scene objects and
  // events may be touched. The queue is captured by reference and must outlive the job.
  worker_.After(delay, [&mainThread, alive, completion = std::move(completion)] {
    mainThread.Post([alive, completion] {
      if (auto provider = alive.lock(); provider && *provider) completion();
    });
  });
}

std::shared_ptr<BannerView> HouseAds::NewBannerView(const std::string&, AdSize, AdPosition position) {
  banners_.push_back(std::make_shared<HouseBanner>(*this, engine_, MakeBanner(position)));
  return banners_.back();
}

std::shared_ptr<InterstitialAd> HouseAds::NewInterstitialAd(const std::string&) {
  return std::make_shared<HouseInterstitial>(*this, engine_);
}

std::shared_ptr<RewardBasedVideoAd> HouseAds::RewardBasedVideo() {
  // Handlers added to the video's events stay on this one object, so a controller that goes must
  // drop its subscriptions.
  if (!video_) video_ = std::make_shared<HouseVideo>(*this);
  return video_;
}

SceneObject& HouseAds::MakeBanner(AdPosition position) {
  SceneObject& banner = engine_.CreateObject("HouseAdBanner");
  banner.tag = "adBanner";
  // The strip beside the play area continues the camera's view: the banner stands just beyond
  // the edge of the world the scenes see, so it covers none of it.
  float y = Camera::kWorldHeight / 2 + kBanner.y / 2;
  // The centre lies half a banner, 0.45 units, beyond the edge of the world, so the strip's inner
  // side meets that edge exactly.
  banner.transform.localPosition = {0, position == AdPosition::Top ? y : -y, kBannerZ};
  auto& strip = banner.AddComponent<ScreenStrip>();
  strip.bottom = position == AdPosition::Bottom;
  strip.height = kBanner.y;
  banner.AddComponent<SpriteRenderer>().sprite = Sprite{"ads/banner"};
  // The strip takes the taps that land on it, as a banner over the game does.
  banner.AddComponent<BoxCollider2D>().size = kBanner;
  banner.SetActive(false);
  engine_.DontDestroyOnLoad(banner);
  return banner;
}

HouseAdPanel& HouseAds::MakePanel(const char* name, const char* tag, const char* sprite, bool video) {
  SceneObject& root = engine_.CreateObject(name);
  root.tag = tag;
  root.transform.localPosition = {0, 0, kPanelZ};
  root.AddComponent<SpriteRenderer>().sprite = Sprite{sprite};
  HouseAdPanel::Parts parts;
  auto& body = root.AddComponent<BoxCollider2D>();
  body.size = kScreen;
  parts.body = root.ref();

  // At -1 relative to the panel's -100 the button lies at -101, in front of the body that also
  // takes taps.
  SceneObject& close = MakeChild(engine_, root, std::string(name) + "Close", {2.3f, 4.35f, -1}, {0.5f, 0.5f, 1});
  close.tag = kAdCloseTag;
  close.AddComponent<SpriteRenderer>().sprite = Sprite{"button_cancel"};
  close.AddComponent<BoxCollider2D>().size = {kCloseButton, kCloseButton};
  parts.close = close.ref();

  if (video) {
    SceneObject& back =
        MakeChild(engine_, root, std::string(name) + "ProgressBack", {0, -4.3f, -0.5f}, {0.8f, 0.025f, 1});
    auto& backRenderer = back.AddComponent<SpriteRenderer>();
    backRenderer.sprite = Sprite{"center_background"};
    backRenderer.color = {60, 64, 90, 140};
    // As a child of the background bar the fill shares its scale, so an x scale of 1 covers it
    // exactly; it starts at 0, empty.
    SceneObject& fill = MakeChild(engine_, back, std::string(name) + "Progress", {0, 0, -0.1f}, {0, 1, 1});
    auto& fillRenderer = fill.AddComponent<SpriteRenderer>();
    fillRenderer.sprite = Sprite{"center_background"};
    fillRenderer.color = {70, 190, 90, 255};
    parts.progress = fill.ref();
    // Measured in the background bar's own space, where ShowProgress moves the fill: 6 units there
    // are 4.8 in the world after the 0.8 scale.
    parts.progressWidth = kBarSprite;

    // Attached to the panel and not to the bar, whose 0.025 height scale would flatten the text.
    SceneObject& countdown = MakeChild(engine_, root, std::string(name) + "Countdown", {0, -3.8f, -0.5f}, {1, 1, 1});
    auto& text = countdown.AddComponent<TextMesh>();
    text.size = 0.32f;
    text.color = {50, 50, 90, 255};
    parts.countdown = countdown.GetRef<TextMesh>();
  }

  auto& panel = root.AddComponent<HouseAdPanel>();
  panel.SetParts(std::move(parts));
  root.SetActive(false);
  engine_.DontDestroyOnLoad(root);
  return panel;
}

HouseAdPanel& HouseAds::InterstitialPanel() {
  if (!interstitialPanel_)
    interstitialPanel_ = MakePanel("HouseAdInterstitial", "adInterstitial", "ads/interstitial", false)
                             .gameObject()
                             .GetRef<HouseAdPanel>();
  return *interstitialPanel_;
}

HouseAdPanel& HouseAds::VideoPanel() {
  if (!videoPanel_)
    videoPanel_ = MakePanel("HouseAdVideo", "adVideo", "ads/video", true).gameObject().GetRef<HouseAdPanel>();
  return *videoPanel_;
}

}  // namespace platform
