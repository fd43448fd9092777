#include "platform/engine/sdl/sdl_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/draw_order.h"
#include "platform/engine/engine.h"
#include "platform/engine/link_policy.h"
#include "platform/engine/screen_strip.h"
#include "platform/engine/sdl/frame_painter.h"
#include "platform/engine/sdl/interface_reachability.h"
#include "platform/engine/sdl/png_file.h"
#include "platform/engine/sdl/sdl_handles.h"
#include "platform/engine/sdl/sound_player.h"
#include "platform/engine/sdl/sprite_textures.h"
#include "platform/engine/sdl/text_textures.h"

namespace platform {

struct SdlWindow {
  WindowHandle window;
  RendererHandle renderer;
};

namespace {

// The colour of the bars beside a letterboxed play area.
constexpr SDL_Color kBars{8, 9, 14, 255};
// Interfaces are listed again at most this often; a phone's reachability is as cheap to ask.
constexpr std::uint32_t kReachabilityMillis = 1000;

std::optional<Key> GameKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_ESCAPE:
    case SDLK_AC_BACK:
      return Key::Escape;
    case SDLK_LEFT:
      return Key::Left;
    case SDLK_RIGHT:
      return Key::Right;
    case SDLK_UP:
      return Key::Up;
    case SDLK_DOWN:
      return Key::Down;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return Key::Enter;
    case SDLK_SPACE:
      return Key::Space;
    case SDLK_TAB:
      return Key::Tab;
    case SDLK_p:
      return Key::P;
    case SDLK_t:
      return Key::T;
    default:
      return std::nullopt;
  }
}

SDL_Keycode KeyCode(Key key) {
  switch (key) {
    case Key::Escape:
      return SDLK_ESCAPE;
    case Key::Left:
      return SDLK_LEFT;
    case Key::Right:
      return SDLK_RIGHT;
    case Key::Up:
      return SDLK_UP;
    case Key::Down:
      return SDLK_DOWN;
    case Key::Enter:
      return SDLK_RETURN;
    case Key::Space:
      return SDLK_SPACE;
    case Key::Tab:
      return SDLK_TAB;
    case Key::P:
      return SDLK_p;
    case Key::T:
      return SDLK_t;
  }
  return SDLK_UNKNOWN;
}

// A held arrow or Tab keeps moving, as in any list; a held Escape or Enter must not act twice.
bool Repeats(Key key) {
  return key == Key::Left || key == Key::Right || key == Key::Up || key == Key::Down || key == Key::Tab;
}

std::vector<ScreenRect> Displays() {
  std::vector<ScreenRect> displays;
  for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(i, &r) == 0) displays.push_back({r.x, r.y, r.w, r.h});
  }
  return displays;
}

// The game takes no typed text, so the display's input method needs no table of compose
// sequences; reading the locale's (thousands of lines) was a tenth of the window's start. Only
// the display's start sees the empty table: the user's setting is back as soon as it is done,
// for the programs the game starts (the browser for a link). Used before the game has threads.
class NoComposeTable {
 public:
  NoComposeTable() {
    if (const char* own = std::getenv(kName)) saved_ = own;
    setenv(kName, "/dev/null", 1);
  }
  ~NoComposeTable() {
    if (saved_)
      setenv(kName, saved_->c_str(), 1);
    else
      unsetenv(kName);
  }
  NoComposeTable(const NoComposeTable&) = delete;
  NoComposeTable& operator=(const NoComposeTable&) = delete;

 private:
  static constexpr const char* kName = "XCOMPOSEFILE";
  std::optional<std::string> saved_;
};

bool StartVideo() {
  NoComposeTable noCompose;
  return SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
}

bool HasGraphicsCard() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("card", 0) == 0 || name.rfind("renderD", 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path DefaultFontPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"; }

std::unique_ptr<SdlBackend> SdlBackend::Open(const WindowOptions& options, std::string& error) {
  if (!StartVideo()) {
    error = std::string("no display to open the game window on (") + SDL_GetError() +
            "). Run it on a desktop, under a virtual display (xvfb-run build/bin/tintaro), or play "
            "without a window through the headless driver (build/bin/tintaro-driver --help)";
    return nullptr;
  }
  // Touches come as finger events and the mouse as mouse events; neither is mirrored as the other.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  // The back key of Android arrives as AC_BACK; leave it to the game instead of quitting.
  SDL_SetHint(SDL_HINT_ANDROID_TRAP_BACK_BUTTON, "1");

  bool software =
      options.renderer == RendererChoice::Software ||
      (options.renderer == RendererChoice::Automatic && !SDL_getenv("SDL_RENDER_DRIVER") && !HasGraphicsCard());
  // Else SDL loads OpenGL only to ask whether it would present the software renderer's frames faster.
  if (software) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");

  // A click on the window while another one has the focus presses what it lands on.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");

  int width = options.width, height = options.height;
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  const std::optional<WindowPlacement>& kept = options.placement;
  bool keptHere = kept && IsOnADisplay(*kept, Displays());
  if (width <= 0 || height <= 0) {
    if (kept) {
      width = kept->width;
      height = kept->height;
    } else {
      SDL_Rect usable{0, 0, 1280, 1000};
      SDL_GetDisplayUsableBounds(0, &usable);
      height = std::max(320, usable.h * 4 / 5);
      width = height * 9 / 16;
    }
  }
  // A place on a display that is gone is forgotten: the window opens in the middle.
  if (keptHere) {
    x = kept->x;
    y = kept->y;
  }
  WindowHandle window(
      SDL_CreateWindow(options.title.c_str(), x, y, width, height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
  if (!window) {
    error = std::string("the game window could not be opened (") + SDL_GetError() +
            "). Check the display, or play without a window through build/bin/tintaro-driver";
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return nullptr;
  }
  Uint32 flags =
      software ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED | (options.vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
  RendererHandle renderer(SDL_CreateRenderer(window.get(), -1, flags));
  if (!renderer) renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!renderer) {
    error = std::string("no renderer for the game window (") + SDL_GetError() + ")";
    window.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return nullptr;
  }
  auto sdl = std::make_unique<SdlWindow>(SdlWindow{std::move(window), std::move(renderer)});
  return std::unique_ptr<SdlBackend>(new SdlBackend(options, std::move(sdl)));
}

SdlBackend::SdlBackend(const WindowOptions& options, std::unique_ptr<SdlWindow> sdl)
    : options_(options), sdl_(std::move(sdl)) {
  SDL_RendererInfo info;
  software_ = SDL_GetRendererInfo(sdl_->renderer.get(), &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
  if (options_.font.empty()) options_.font = DefaultFontPath();
  if (options_.fullscreen || (options_.placement && options_.placement->fullscreen)) ToggleFullscreen();
  UpdateLayout();
}

SdlBackend::~SdlBackend() {
  // Textures belong to the renderer, and chunks to the mixer: both go before what made them.
  painter_.reset();
  sprites_.reset();
  texts_.reset();
  sounds_.reset();
  sdl_.reset();
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

void SdlBackend::Attach(Engine& engine) {
  engine_ = &engine;
  const std::filesystem::path content = engine.contentDir();
  sprites_ = std::make_unique<SpriteTextures>(*sdl_->renderer, content, engine.log(), software_,
                                              SDL_GetWindowPixelFormat(sdl_->window.get()));
  texts_ = std::make_unique<TextTextures>(*sdl_->renderer, options_.font, engine.log());
  painter_ = std::make_unique<FramePainter>(*sdl_->window, *sdl_->renderer, software_, *sprites_, *texts_);
  sounds_ = std::make_unique<SoundPlayer>(content / "sounds", engine.log());
  // Opening a window (and giving it a GL renderer) hides and shows it again on some systems;
  // that is no trip to the background, so the game must not hear of it as a pause.
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_WINDOWEVENT);
  UpdateLayout();
}

void SdlBackend::FinishStart() {
  if (sounds_) sounds_->Start();
  if (!engine_) return;
  // The desktop shows the icon in its task bar, not in the window: it can come a frame later.
  PngImage icon = ReadPng(engine_->contentDir() / "sprites" / "app_icon.png");
  if (icon.surface) SDL_SetWindowIcon(sdl_->window.get(), icon.surface.get());
}

void SdlBackend::UpdateLayout() {
  SDL_GetRendererOutputSize(sdl_->renderer.get(), &drawableWidth_, &drawableHeight_);
  letterbox_ = Letterbox::Fit(drawableWidth_, drawableHeight_, strip_);
  if (engine_ && letterbox_.width > 0 && letterbox_.height > 0)
    engine_->mainCamera().SetScreenSize(letterbox_.width, letterbox_.height);
}

std::string SdlBackend::rendererName() const {
  SDL_RendererInfo info;
  return SDL_GetRendererInfo(sdl_->renderer.get(), &info) == 0 && info.name ? info.name : "unknown";
}

int SdlBackend::refreshRate() const {
  SDL_DisplayMode mode;
  int display = SDL_GetWindowDisplayIndex(sdl_->window.get());
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
  return 60;
}

Vector2 SdlBackend::WindowPointToScreen(float x, float y) const {
  // Mouse positions come in window points; on a high-DPI screen a point is several pixels.
  int windowWidth = 1, windowHeight = 1;
  SDL_GetWindowSize(sdl_->window.get(), &windowWidth, &windowHeight);
  float sx = static_cast<float>(drawableWidth_) / std::max(windowWidth, 1);
  float sy = static_cast<float>(drawableHeight_) / std::max(windowHeight, 1);
  return letterbox_.ToScreen(x * sx, y * sy);
}

void SdlBackend::SetPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) touches_.CancelAll();
  if (engine_) engine_->SetPaused(paused);
}

WindowPlacement SdlBackend::placement() const {
  WindowPlacement p;
  p.fullscreen = fullscreen_;
  SDL_GetWindowPosition(sdl_->window.get(), &p.x, &p.y);
  SDL_GetWindowSize(sdl_->window.get(), &p.width, &p.height);
  if (p.fullscreen) {
    // Fullscreen keeps the windowed size and place it goes back to.
    p.width = windowedWidth_;
    p.height = windowedHeight_;
    p.x = windowedX_;
    p.y = windowedY_;
  }
  return p;
}

void SdlBackend::ToggleFullscreen() {
  SDL_Window* window = sdl_->window.get();
  bool full = fullscreen_;
  if (!full) {
    SDL_GetWindowSize(window, &windowedWidth_, &windowedHeight_);
    SDL_GetWindowPosition(window, &windowedX_, &windowedY_);
  }
  SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  fullscreen_ = !full;
  SDL_Rect display{0, 0, 0, 0};
  SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &display);
  if (fullscreen_) {
    // Without a window manager nobody acts on the request: the window covers the display itself.
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    if (w != display.w || h != display.h) {
      SDL_SetWindowBordered(window, SDL_FALSE);
      SDL_SetWindowPosition(window, display.x, display.y);
      SDL_SetWindowSize(window, display.w, display.h);
    }
  } else if (windowedWidth_ > 0) {
    // Nor does anything give the window its old size and place back.
    SDL_SetWindowBordered(window, SDL_TRUE);
    SDL_SetWindowSize(window, windowedWidth_, windowedHeight_);
    SDL_SetWindowPosition(window, windowedX_, windowedY_);
  }
  UpdateLayout();
}

bool SdlBackend::PumpEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        return false;
      case SDL_APP_WILLENTERBACKGROUND:
        SetPaused(true);
        break;
      case SDL_APP_DIDENTERFOREGROUND:
        SetPaused(false);
        break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_MINIMIZED:
          case SDL_WINDOWEVENT_HIDDEN:
            SetPaused(true);
            break;
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_MAXIMIZED:
            SetPaused(false);
            break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESIZED:
            UpdateLayout();
            break;
          case SDL_WINDOWEVENT_EXPOSED:
            // Uncovered or shown again: what the display had of the window is gone.
            if (painter_) painter_->RepaintAll();
            break;
          default:
            break;  // focus comes and goes without pausing: clicking another window never ends a race
        }
        break;
      case SDL_KEYDOWN: {
        SDL_Keycode key = e.key.keysym.sym;
        bool altEnter = (key == SDLK_RETURN || key == SDLK_KP_ENTER) && (e.key.keysym.mod & KMOD_ALT);
        if (key == SDLK_F11 || altEnter) {
          if (!e.key.repeat) ToggleFullscreen();
        } else if (std::optional<Key> game = GameKey(key); game && (!e.key.repeat || Repeats(*game))) {
          input_.PressKey(*game);
        }
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT)
          touches_.Press(TouchTracker::kMouse, WindowPointToScreen(e.button.x, e.button.y));
        break;
      case SDL_MOUSEMOTION:
        if (e.motion.which != SDL_TOUCH_MOUSEID && (e.motion.state & SDL_BUTTON_LMASK))
          touches_.Move(TouchTracker::kMouse, WindowPointToScreen(e.motion.x, e.motion.y));
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT)
          touches_.Release(TouchTracker::kMouse, WindowPointToScreen(e.button.x, e.button.y));
        break;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        // Finger positions are fractions of the window; the drawable has the same proportions.
        Vector2 at = letterbox_.ToScreen(e.tfinger.x * drawableWidth_, e.tfinger.y * drawableHeight_);
        if (e.type == SDL_FINGERDOWN)
          touches_.Press(e.tfinger.fingerId, at);
        else if (e.type == SDL_FINGERMOTION)
          touches_.Move(e.tfinger.fingerId, at);
        else
          touches_.Release(e.tfinger.fingerId, at);
        break;
      }
      default:
        break;
    }
  }
  return true;
}

void SdlBackend::PushKey(Key key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = SDL_GetWindowID(sdl_->window.get());
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = KeyCode(key);
  SDL_PushEvent(&e);
}

void SdlBackend::WaitForEvent(std::chrono::milliseconds longest) {
  SDL_WaitEventTimeout(nullptr, static_cast<int>(longest.count()));
}

void SdlBackend::ReadInput(Input& input) {
  input.touches = touches_.NextFrame();
  input.keysDown = std::exchange(input_.keysDown, 0);
}

void SdlBackend::Draw(const Engine& engine) {
  framePresented_ = false;
  std::vector<DrawItem> drawn = DrawOrder(engine);
  // A banner that came or went this frame: the next frame's touches map through the new layout.
  if (std::optional<StripRequest> strip = ActiveStrip(drawn); strip != strip_) {
    strip_ = strip;
    UpdateLayout();
  }
  if (letterbox_.width <= 0 || letterbox_.height <= 0 || !painter_) {
    // Nothing to draw into: the window shows its bars only.
    SDL_Renderer* r = sdl_->renderer.get();
    SDL_RenderSetClipRect(r, nullptr);
    SDL_SetRenderDrawColor(r, kBars.r, kBars.g, kBars.b, kBars.a);
    SDL_RenderClear(r);
    SDL_RenderPresent(r);
    if (painter_) painter_->RepaintAll();
    return;
  }
  framePresented_ =
      painter_->Paint(engine, drawn, letterbox_, drawableWidth_, drawableHeight_, screenshot_.has_value(), [this] {
        if (screenshot_) SaveScreenshot();
      });
  if (framePresented_) ++presentedFrames_;
}

void SdlBackend::SaveScreenshot() {
  std::filesystem::path file = *std::exchange(screenshot_, std::nullopt);
  screenshotError_.clear();
  SurfaceHandle shot(SDL_CreateRGBSurfaceWithFormat(0, drawableWidth_, drawableHeight_, 32, SDL_PIXELFORMAT_RGBA32));
  std::string error;
  if (!shot || SDL_RenderSetClipRect(sdl_->renderer.get(), nullptr) != 0 ||
      SDL_RenderReadPixels(sdl_->renderer.get(), nullptr, SDL_PIXELFORMAT_RGBA32, shot->pixels, shot->pitch) != 0) {
    error = SDL_GetError();
  } else {
    WritePng(*shot, file, error);
  }
  if (!error.empty()) screenshotError_ = "the screenshot " + file.string() + " could not be written (" + error + ")";
}

Reachability SdlBackend::InternetReachability() {
  if (options_.offline) return Reachability::NotReachable;
  std::uint32_t now = SDL_GetTicks();
  if (!reachability_ || now - reachabilityCheckedAt_ >= kReachabilityMillis) {
    reachability_ = InterfaceReachability();
    reachabilityCheckedAt_ = now;
  }
  return *reachability_;
}

void SdlBackend::OpenURL(const std::string& url) {
  if (!engine_) return;
  if (!IsOpenableLink(url)) {
    engine_->log().Warning("refused to open the link \"" + url + "\": only http, https and market links are opened");
    return;
  }
  // A desktop has no store app: a market link opens the store's page in the browser instead.
  std::string link = WebPageForLink(url);
  if (link.empty()) {
    engine_->log().Warning("the link \"" + url + "\" has no web page to open on this machine");
    return;
  }
  if (SDL_OpenURL(link.c_str()) != 0)
    engine_->log().Warning("the link \"" + link + "\" could not be opened (" + SDL_GetError() + ")");
}

void SdlBackend::PlaySound(const std::string& clip, float volume) {
  if (sounds_) sounds_->Play(clip, volume);
}

}  // namespace platform
