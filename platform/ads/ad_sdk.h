#pragma once
// The advertising SDK as the game uses it: initialise with the application id, build requests,
// and load and show a top banner, full-screen interstitials and the one rewarded-video object
// that the whole app shares. Loads run in the background; their outcome, and everything the
// rewarded video reports, arrives as events on the main thread. The executable provides the SDK
// through Engine::services().

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// A request for an ad. The game asks with no keywords, test devices or other options.
struct AdRequest {};

class AdRequestBuilder {
 public:
  AdRequest Build() const { return AdRequest{}; }
};

// The standard banner (a strip across the screen).
enum class AdSize { Banner };
enum class AdPosition { Top, Bottom };

// Keeps one handler registered; the handler is removed when this goes. Outliving its event is
// harmless.
class AdSubscription {
 public:
  AdSubscription() = default;
  explicit AdSubscription(std::function<void()> remove) : remove_(std::move(remove)) {}
  AdSubscription(AdSubscription&& other) noexcept : remove_(std::exchange(other.remove_, nullptr)) {}
  AdSubscription& operator=(AdSubscription&& other) noexcept {
    if (this != &other) {
      Reset();
      remove_ = std::exchange(other.remove_, nullptr);
    }
    return *this;
  }
  ~AdSubscription() { Reset(); }
  void Reset() {
    if (remove_) std::exchange(remove_, nullptr)();
  }

 private:
  std::function<void()> remove_;
};

// An event with its handlers, called in the order they were added. Main thread only.
template <class... Args>
class AdEvent {
 public:
  using Handler = std::function<void(Args...)>;
  // Adds a handler for as long as the returned subscription lives.
  [[nodiscard]] AdSubscription Add(Handler handler) {
    int id = nextId_++;
    handlers_->push_back({id, std::make_shared<Handler>(std::move(handler))});
    std::weak_ptr<List> list = handlers_;
    return AdSubscription([list, id] {
      if (auto alive = list.lock())
        alive->erase(std::remove_if(alive->begin(), alive->end(), [id](const Entry& e) { return e.id == id; }),
                     alive->end());
    });
  }
  // Calls every handler; one removed by an earlier handler of this call is skipped.
  void Raise(Args... args) {
    List snapshot = *handlers_;
    for (const Entry& entry : snapshot) {
      bool stillThere =
          std::any_of(handlers_->begin(), handlers_->end(), [&](const Entry& e) { return e.id == entry.id; });
      if (stillThere) (*entry.handler)(args...);
    }
  }
  std::size_t HandlerCount() const { return handlers_->size(); }

 private:
  struct Entry {
    int id;
    std::shared_ptr<Handler> handler;
  };
  using List = std::vector<Entry>;
  std::shared_ptr<List> handlers_ = std::make_shared<List>();
  int nextId_ = 1;
};

// What a rewarded video pays: a type ("coins") and an amount.
struct Reward {
  std::string type;
  double amount = 0;
};

class BannerView {
 public:
  virtual ~BannerView() = default;
  // Starts loading; a banner that fails to load stays empty.
  virtual void LoadAd(const AdRequest& request) = 0;
  // Shows the banner (once it has loaded) or hides it.
  virtual void Show() = 0;
  virtual void Hide() = 0;
};

class InterstitialAd {
 public:
  virtual ~InterstitialAd() = default;
  // Starts loading; a failed load leaves the ad unloaded.
  virtual void LoadAd(const AdRequest& request) = 0;
  virtual bool IsLoaded() const = 0;
  // Shows a loaded ad over the whole screen until the player closes it; nothing when not loaded.
  virtual void Show() = 0;
};

class RewardBasedVideoAd {
 public:
  virtual ~RewardBasedVideoAd() = default;
  // Starts loading a video of that ad unit; OnAdLoaded or OnAdFailedToLoad reports the outcome.
  virtual void LoadAd(const AdRequest& request, const std::string& adUnitId) = 0;
  // True from a completed load until the video is shown.
  virtual bool IsLoaded() const = 0;
  // Plays a loaded video over the whole screen; nothing when not loaded.
  virtual void Show() = 0;

  // Each handler takes the sender first.
  AdEvent<RewardBasedVideoAd&> OnAdLoaded;
  AdEvent<RewardBasedVideoAd&, const std::string&> OnAdFailedToLoad;  // the error message
  AdEvent<RewardBasedVideoAd&> OnAdOpening;
  AdEvent<RewardBasedVideoAd&> OnAdStarted;
  AdEvent<RewardBasedVideoAd&, const Reward&> OnAdRewarded;  // the video was watched to its end
  AdEvent<RewardBasedVideoAd&> OnAdClosed;
  AdEvent<RewardBasedVideoAd&> OnAdLeavingApplication;
};

class AdSdk {
 public:
  virtual ~AdSdk() = default;
  // Called before any ad is asked for; calling it again is harmless.
  virtual void Initialize(const std::string& appId) = 0;
  // A new banner view of that ad unit. The SDK keeps every view it made.
  virtual std::shared_ptr<BannerView> NewBannerView(const std::string& adUnitId, AdSize size, AdPosition position) = 0;
  virtual std::shared_ptr<InterstitialAd> NewInterstitialAd(const std::string& adUnitId) = 0;
  // The app's one rewarded-video object; the same every time, living as long as the SDK.
  virtual std::shared_ptr<RewardBasedVideoAd> RewardBasedVideo() = 0;
};

}  // namespace platform
