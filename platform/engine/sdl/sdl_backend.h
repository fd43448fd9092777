#pragma once
// SdlBackend: the window backend. An SDL2 window that keeps the portrait 9:16 play area at any
// size (letterboxed, resizable, sharp on high-DPI screens, fullscreen with F11 or Alt+Enter)
// with a banner's strip beside it while one shows (screen_strip.h), draws the scene's sprites,
// texts and interface images in depth and scene order, plays clips on SDL's audio (the device
// opens after the first frame), turns the mouse and touch screens into touches (a mouse press
// is the first touch), Escape or the Android back key into the Escape key, the arrows, Enter,
// Space, Tab, P and T into the game's keys, and treats minimising or hiding the window as the app going to the
// background: the game is paused until it returns. A mere loss of focus is not a pause.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/engine/backend.h"
#include "platform/engine/letterbox.h"
#include "platform/engine/sdl/window_placement.h"
#include "platform/engine/touch_tracker.h"

namespace platform {

class Engine;
class SpriteTextures;
class TextTextures;
class SoundPlayer;
class FramePainter;
struct SdlWindow;

// How the window draws: on the graphics card, or with SDL's software renderer on the CPU.
// Automatic takes the card when the machine has one (a DRM device) and the software renderer
// otherwise: without a card, OpenGL is itself emulated on the CPU, slower for 2D sprites than
// SDL's own blitter and some 80 MB larger. SDL_RENDER_DRIVER in the environment overrides it.
enum class RendererChoice { Automatic, Software, Accelerated };

struct WindowOptions {
  std::string title = "Tintaro";
  // Size of the window in screen points; 0 x 0 picks a 9:16 window of 80 % of the display height.
  int width = 0, height = 0;
  // Reachability is reported as none whatever the network interfaces say.
  bool offline = false;
  // Wait for the display's refresh when presenting.
  bool vsync = true;
  RendererChoice renderer = RendererChoice::Automatic;
  // Opens fullscreen (the desktop's size, no change of display mode).
  bool fullscreen = false;
  // Where the window was at the end of the last run: its size (unless width and height are set),
  // its place (when that is on a display now) and fullscreen.
  std::optional<WindowPlacement> placement;
  // The font of every text; DejaVu Sans Bold from fonts-dejavu-core unless set.
  std::filesystem::path font;
};

// The font texts use unless the options name another.
std::filesystem::path DefaultFontPath();

class SdlBackend : public Backend {
 public:
  // Opens the window and its renderer. Returns nullptr and sets `error` to a message that says
  // what is missing and what to do (no display: a virtual display or the headless driver).
  static std::unique_ptr<SdlBackend> Open(const WindowOptions& options, std::string& error);
  ~SdlBackend() override;
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  // Connects the engine that runs on this backend: loads its sprites, texts and sounds from the
  // engine's content folder and gives its camera the play area's size. Call once, before frames.
  void Attach(Engine& engine);
  // Starts what the first frame does not need (the audio device, the window's icon). The window
  // loop calls it once that frame is on the screen.
  void FinishStart();

  // Handles the window's pending events: input for the next frame, size changes, fullscreen,
  // pause and resume. Returns false once the window was closed.
  bool PumpEvents();
  // Puts a key press among the window's events, as the keyboard does.
  void PushKey(Key key);
  // Sleeps until the next window event arrives or `longest` has passed (while paused, and while
  // nothing on the window changes).
  void WaitForEvent(std::chrono::milliseconds longest = std::chrono::milliseconds(500));
  // True while the window is minimised or hidden (the app is in the background).
  bool paused() const { return paused_; }
  // The name of the renderer SDL chose ("opengl", "software", ...).
  std::string rendererName() const;
  // The windowed size and place, and whether the window is fullscreen: what the next start keeps.
  WindowPlacement placement() const;
  // The display's refresh rate in frames per second (60 when the display does not say).
  int refreshRate() const;

  // Writes the window as drawn by the next Draw to a PNG file, before it is presented.
  void RequestScreenshot(std::filesystem::path file) { screenshot_ = std::move(file); }
  // The outcome of the last screenshot: empty when it was written, else why not.
  const std::string& screenshotError() const { return screenshotError_; }

  // Window size in drawable pixels, the play area inside it and the banner strip beside it.
  const Letterbox& letterbox() const { return letterbox_; }

  // Whether the last Draw sent a frame to the display: a frame that would show what the window
  // already shows draws nothing and presents nothing.
  bool framePresented() const { return framePresented_; }
  // Frames sent to the display since the window opened.
  long presentedFrames() const { return presentedFrames_; }

  void ReadInput(Input& input) override;
  void Draw(const Engine& engine) override;
  Reachability InternetReachability() override;
  // Hands http, https and market links to the desktop; any other link is logged and refused.
  void OpenURL(const std::string& url) override;
  void PlaySound(const std::string& clip, float volume = 1) override;

 private:
  SdlBackend(const WindowOptions& options, std::unique_ptr<SdlWindow> sdl);
  void UpdateLayout();
  void SetPaused(bool paused);
  void ToggleFullscreen();
  Vector2 WindowPointToScreen(float x, float y) const;
  void SaveScreenshot();

  WindowOptions options_;
  std::unique_ptr<SdlWindow> sdl_;  // the window and its renderer
  bool software_ = false;
  Engine* engine_ = nullptr;
  std::unique_ptr<SpriteTextures> sprites_;
  std::unique_ptr<TextTextures> texts_;
  std::unique_ptr<SoundPlayer> sounds_;
  Letterbox letterbox_;
  std::optional<StripRequest> strip_;  // the banner strip the layout keeps free
  int drawableWidth_ = 0, drawableHeight_ = 0;
  int windowedWidth_ = 0, windowedHeight_ = 0;  // the size and place to return to from fullscreen
  int windowedX_ = 0, windowedY_ = 0;
  bool fullscreen_ = false;
  TouchTracker touches_;
  Input input_;  // the keys that went down since the last frame
  bool paused_ = false;
  std::unique_ptr<FramePainter> painter_;
  bool framePresented_ = false;
  long presentedFrames_ = 0;
  std::optional<std::filesystem::path> screenshot_;
  std::string screenshotError_;
  std::uint32_t reachabilityCheckedAt_ = 0;
  std::optional<Reachability> reachability_;
};

}  // namespace platform
