#pragma once
// WebBackend: the browser backend. A canvas that fills the page keeps the portrait 9:16 play
// area letterboxed at the device's pixel ratio (sharp on a phone), a banner's strip beside it
// while one shows (screen_strip.h), and draws the scene's sprites,
// texts and interface images in depth and scene order through the page's 2D canvas; touches and
// the mouse become the engine's touches (the mouse is the first touch); Escape and the browser's
// back gesture are the phone's back key; a hidden page pauses the game until it is shown again;
// sounds play through Web Audio once the first touch has unlocked it (silent until then, or when
// the browser refuses); http and https links open in a new tab, store links on the store's page;
// reachability is the browser's online state.
//
// The page's side lives in web_page.js (linked with --js-library); web_page.h lists it.

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/backend.h"
#include "platform/engine/letterbox.h"
#include "platform/engine/touch_tracker.h"

namespace platform {

class Engine;
struct DrawItem;

class WebBackend : public Backend {
 public:
  // Input for a coming frame given by a driver instead of the page's own events.
  struct FrameInput {
    std::vector<Touch> touches;
    bool escapeDown = false;
    std::vector<Key> keys;  // other keys that go down in that frame
  };

  // Listens to the canvas (#canvas), the keyboard, the page's visibility and history.
  WebBackend();
  ~WebBackend() override;
  WebBackend(const WebBackend&) = delete;
  WebBackend& operator=(const WebBackend&) = delete;

  // Connects the engine: hands the page its sprites and sounds from the engine's content folder
  // and gives the camera the play area's size. Call once, before frames.
  void Attach(Engine& engine);
  // True once every sprite image has been decoded by the browser (frames drawn before lack them).
  bool ImagesReady() const;

  // True while the page is hidden (the app is in the background).
  bool paused() const { return paused_; }
  // The page was hidden (true) or shown again (false); the engine hears of it as a pause.
  void SetPaused(bool paused);

  // A driver's input for the coming frames: the first queued frame is read by the next frame
  // instead of the page's events.
  void QueueFrame(FrameInput input) { queued_.push_back(std::move(input)); }
  // A driver's reachability, in place of the browser's online state from now on.
  void SetReachability(Reachability reachability) { reachabilityOverride_ = reachability; }
  // Links and sounds since the last call.
  std::vector<std::string> TakeOpenedUrls() { return std::exchange(openedUrls_, {}); }
  std::vector<std::string> TakePlayedSounds() { return std::exchange(playedSounds_, {}); }
  // The volume (0 to 1) of the last sound played; 1 before any.
  float lastVolume() const { return lastVolume_; }
  // A screen point of the play area (pixels, origin bottom left) in CSS pixels of the page
  // (origin top left).
  Vector2 ScreenToPage(Vector2 screen) const;

  void ReadInput(Input& input) override;
  void Draw(const Engine& engine) override;
  Reachability InternetReachability() override;
  void OpenURL(const std::string& url) override;
  void PlaySound(const std::string& clip, float volume = 1) override;

  // The page's events, from the listeners.
  void UpdateLayout();
  void Press(std::int64_t pointer, float cssX, float cssY) { touches_.Press(pointer, PageToScreen(cssX, cssY)); }
  void Move(std::int64_t pointer, float cssX, float cssY) { touches_.Move(pointer, PageToScreen(cssX, cssY)); }
  void Release(std::int64_t pointer, float cssX, float cssY) { touches_.Release(pointer, PageToScreen(cssX, cssY)); }
  void Back() { PressKey(Key::Escape); }
  void PressKey(Key key) { keysDown_.push_back(key); }

 private:
  Vector2 PageToScreen(float cssX, float cssY) const;
  void DrawOnPage(const Engine& engine, const DrawItem& item);

  Engine* engine_ = nullptr;
  std::map<std::string, int> spriteIds_;  // the page's image of each sprite
  std::map<std::string, std::pair<int, int>> spriteSizes_;
  std::map<std::string, int> soundIds_;
  Letterbox letterbox_;
  std::optional<StripRequest> strip_;  // the banner strip the layout keeps free
  int drawableWidth_ = 0, drawableHeight_ = 0;
  double pixelRatio_ = 1;
  TouchTracker touches_;
  std::vector<Key> keysDown_;  // since the last frame
  bool paused_ = false;
  std::deque<FrameInput> queued_;
  std::optional<Reachability> reachabilityOverride_;
  std::vector<std::string> openedUrls_;
  std::vector<std::string> playedSounds_;
  float lastVolume_ = 1;
};

}  // namespace platform
