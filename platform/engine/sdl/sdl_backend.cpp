#include "platform/engine/sdl/sdl_backend.h"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/link_policy.h"
#include "platform/engine/sdl/interface_reachability.h"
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

// Sprite images are drawn at 100 pixels per world unit: a 150 px square is 1.5 units a side.
constexpr float kSpritePixelsPerUnit = 100;
// The colour of the bars beside a letterboxed play area.
constexpr SDL_Color kBars{8, 9, 14, 255};
// Interfaces are listed again at most this often; a phone's reachability is as cheap to ask.
constexpr std::uint32_t kReachabilityMillis = 1000;

struct DrawItem {
  float z;
  const SceneObject* object;
  const Component* component;
};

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

// A held arrow or Tab keeps moving, as in any list; a held Escape or Enter must not act twice.
bool Repeats(Key key) {
  return key == Key::Left || key == Key::Right || key == Key::Up || key == Key::Down || key == Key::Tab;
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
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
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

  int width = options.width, height = options.height;
  if (width <= 0 || height <= 0) {
    SDL_Rect usable{0, 0, 1280, 1000};
    SDL_GetDisplayUsableBounds(0, &usable);
    height = std::max(320, usable.h * 4 / 5);
    width = height * 9 / 16;
  }
  WindowHandle window(SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                       height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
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
  UpdateLayout();
}

SdlBackend::~SdlBackend() {
  // Textures belong to the renderer, and chunks to the mixer: both go before what made them.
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
  sounds_ = std::make_unique<SoundPlayer>(content / "sounds", engine.log());
  SurfaceHandle icon(IMG_Load((content / "sprites" / "app_icon.png").c_str()));
  if (icon) SDL_SetWindowIcon(sdl_->window.get(), icon.get());
  // Opening a window (and giving it a GL renderer) hides and shows it again on some systems;
  // that is no trip to the background, so the game must not hear of it as a pause.
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_WINDOWEVENT);
  UpdateLayout();
}

void SdlBackend::UpdateLayout() {
  SDL_GetRendererOutputSize(sdl_->renderer.get(), &drawableWidth_, &drawableHeight_);
  letterbox_ = Letterbox::Fit(drawableWidth_, drawableHeight_);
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

void SdlBackend::ToggleFullscreen() {
  SDL_Window* window = sdl_->window.get();
  bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  if (!full) SDL_GetWindowSize(window, &windowedWidth_, &windowedHeight_);
  SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  // Without a window manager nothing gives the window its old size back.
  if (full && windowedWidth_ > 0) SDL_SetWindowSize(window, windowedWidth_, windowedHeight_);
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

void SdlBackend::WaitForEvent() { SDL_WaitEventTimeout(nullptr, 500); }

void SdlBackend::ReadInput(Input& input) {
  input.touches = touches_.NextFrame();
  input.keysDown = std::exchange(input_.keysDown, 0);
}

void SdlBackend::Draw(const Engine& engine) {
  SDL_Renderer* r = sdl_->renderer.get();
  const Letterbox& box = letterbox_;
  SDL_RenderSetClipRect(r, nullptr);
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(r, kBars.r, kBars.g, kBars.b, kBars.a);
  if (box.width <= 0 || box.height <= 0 || !sprites_) {
    SDL_RenderClear(r);
    SDL_RenderPresent(r);
    return;
  }
  // Only the bars are cleared: the play area is painted over below. On a CPU renderer every
  // full-window fill costs as much as the whole board.
  SDL_Rect bars[2] = {{0, 0, box.x, drawableHeight_},
                      {box.x + box.width, 0, drawableWidth_ - box.x - box.width, drawableHeight_}};
  if (box.width == drawableWidth_) {
    bars[0] = {0, 0, drawableWidth_, box.y};
    bars[1] = {0, box.y + box.height, drawableWidth_, drawableHeight_ - box.y - box.height};
  }
  for (const SDL_Rect& bar : bars)
    if (bar.w > 0 && bar.h > 0) SDL_RenderFillRect(r, &bar);

  std::vector<DrawItem> items;
  for (const SceneObject* o : engine.ObjectsInOrder(false)) {
    float z = o->transform.position().z;
    for (const auto& c : o->components()) {
      const Component* p = c.get();
      if (dynamic_cast<const SpriteRenderer*>(p) || dynamic_cast<const UiImage*>(p) || dynamic_cast<const Text*>(p))
        items.push_back({z, o, p});
    }
  }
  // Farther first; at equal depth in scene order, so the later object lies on top, as the ray
  // cast assumes when it picks the collider drawn last.
  std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) { return a.z > b.z; });

  const Camera& camera = engine.mainCamera();
  const float pixelsPerUnit = box.height / Camera::kWorldHeight;
  auto toDrawable = [&](Vector3 world) {
    Vector2 s = camera.WorldToScreenPoint(world);
    return SDL_FPoint{box.x + s.x, box.y + box.height - s.y};
  };

  // First every copy of the frame, then only those not hidden under an opaque full-area image.
  struct Blit {
    SDL_Texture* texture;
    SDL_FRect dest;
    Color32 tint;
    bool opaque;
    int flip;
  };
  std::vector<Blit> blits;
  auto add = [&](SDL_Texture* texture, SDL_FPoint centre, float w, float h, Color32 tint, bool opaque) {
    int flip = (w < 0 ? SDL_FLIP_HORIZONTAL : 0) | (h < 0 ? SDL_FLIP_VERTICAL : 0);
    w = std::abs(w);
    h = std::abs(h);
    blits.push_back({texture, {centre.x - w / 2, centre.y - h / 2, w, h}, tint, opaque && tint.a == 255, flip});
  };

  for (const DrawItem& item : items) {
    const Transform& t = item.object->transform;
    Vector3 scale = t.lossyScale();
    if (scale.x == 0 || scale.y == 0) continue;
    SDL_FPoint centre = toDrawable(t.position());
    const Sprite* sprite = nullptr;
    Color32 tint;
    if (auto* sr = dynamic_cast<const SpriteRenderer*>(item.component)) {
      sprite = &sr->sprite;
      tint = sr->color;
    } else if (auto* ui = dynamic_cast<const UiImage*>(item.component)) {
      sprite = &ui->sprite;
      tint = ui->color;
    }
    if (sprite) {
      if (!*sprite || tint.a == 0) continue;
      const SpriteTextures::Entry& own = sprites_->Get(sprite->name);
      if (!own.texture) continue;
      float factor = pixelsPerUnit / kSpritePixelsPerUnit;
      float w = own.width * factor * scale.x, h = own.height * factor * scale.y;
      bool tinted = false;
      const SpriteTextures::Entry& e = sprites_->GetSized(sprite->name, static_cast<int>(std::lround(std::abs(w))),
                                                          static_cast<int>(std::lround(std::abs(h))), tint, tinted);
      if (tinted) tint = {255, 255, 255, tint.a};
      // A pre-scaled image is copied at exactly its own size: a rectangle one pixel off would
      // make the renderer resample it after all.
      if (e.texture != own.texture || (e.width == std::lround(std::abs(w)) && e.height == std::lround(std::abs(h)))) {
        w = std::copysign(static_cast<float>(e.width), w);
        h = std::copysign(static_cast<float>(e.height), h);
        centre = {std::round(centre.x - std::abs(w) / 2) + std::abs(w) / 2,
                  std::round(centre.y - std::abs(h) / 2) + std::abs(h) / 2};
      }
      add(e.texture, centre, w, h, tint, e.opaque);
      continue;
    }
    auto* text = dynamic_cast<const Text*>(item.component);
    if (!text || text->text.empty() || text->color.a == 0) continue;
    // `size` is the height of a line; the font is rendered at the pixel size whose lines are
    // that high, so they stay sharp and cost a plain copy.
    float lineHeight = text->size * std::abs(scale.y) * pixelsPerUnit;
    int pixelSize = texts_->PixelSizeForLineHeight(lineHeight);
    if (pixelSize < 1) continue;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
      std::size_t end = text->text.find('\n', start);
      lines.push_back(text->text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    Color32 colour{text->color.r, text->color.g, text->color.b, 255};
    float lineSkip = lineHeight;
    // The block of lines is centred on the object; each line is centred on it or starts at it.
    float top = centre.y - lineSkip * lines.size() / 2;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const TextTextures::Line& line = texts_->Get(lines[i], pixelSize, colour);
      if (!line.texture) continue;
      float halfWidth = text->align == TextAlign::Left ? line.width / 2.0f : 0;
      SDL_FPoint lineCentre{std::round(centre.x + halfWidth), std::round(top + lineSkip * (i + 0.5f))};
      add(line.texture, lineCentre, static_cast<float>(line.width), static_cast<float>(line.height),
          {255, 255, 255, text->color.a}, false);
    }
  }

  // Nothing outside the play area is drawn, as on the phone whose screen it stands for.
  SDL_Rect area{box.x, box.y, box.width, box.height};
  auto covers = [&](const Blit& b) {
    return b.opaque && b.flip == 0 && b.dest.x <= area.x && b.dest.y <= area.y &&
           b.dest.x + b.dest.w >= area.x + area.w && b.dest.y + b.dest.h >= area.y + area.h;
  };
  std::size_t first = 0;
  for (std::size_t i = blits.size(); i-- > 0;)
    if (covers(blits[i])) {
      first = i;
      break;
    }
  // Without bars the window's edge clips already; a clip rectangle would only slow the copies.
  SDL_RenderSetClipRect(r, box.width == drawableWidth_ && box.height == drawableHeight_ ? nullptr : &area);
  if (first == 0 && (blits.empty() || !covers(blits[0]))) {
    Color32 bg = camera.background;
    SDL_SetRenderDrawColor(r, bg.r, bg.g, bg.b, bg.a);
    SDL_RenderFillRect(r, &area);
  }
  for (std::size_t i = first; i < blits.size(); ++i) {
    const Blit& b = blits[i];
    SDL_SetTextureColorMod(b.texture, b.tint.r, b.tint.g, b.tint.b);
    SDL_SetTextureAlphaMod(b.texture, b.tint.a);
    // An opaque image drawn at full alpha covers what lies below: a copy, not a blend.
    SDL_SetTextureBlendMode(b.texture, b.opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    // The plain copy where nothing is mirrored: the software renderer's general path makes
    // temporary surfaces on every call.
    if (b.flip == 0)
      SDL_RenderCopyF(r, b.texture, nullptr, &b.dest);
    else
      SDL_RenderCopyExF(r, b.texture, nullptr, &b.dest, 0, nullptr, static_cast<SDL_RendererFlip>(b.flip));
  }
  texts_->EndFrame();
  sprites_->EndFrame();
  if (screenshot_) SaveScreenshot();
  SDL_RenderPresent(r);
}

void SdlBackend::SaveScreenshot() {
  std::filesystem::path file = *std::exchange(screenshot_, std::nullopt);
  screenshotError_.clear();
  SurfaceHandle shot(SDL_CreateRGBSurfaceWithFormat(0, drawableWidth_, drawableHeight_, 32, SDL_PIXELFORMAT_RGBA32));
  if (!shot || SDL_RenderSetClipRect(sdl_->renderer.get(), nullptr) != 0 ||
      SDL_RenderReadPixels(sdl_->renderer.get(), nullptr, SDL_PIXELFORMAT_RGBA32, shot->pixels, shot->pitch) != 0 ||
      IMG_SavePNG(shot.get(), file.c_str()) != 0) {
    screenshotError_ = "the screenshot " + file.string() + " could not be written (" + SDL_GetError() + ")";
  }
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
  if (SDL_OpenURL(url.c_str()) != 0)
    engine_->log().Warning("the link \"" + url + "\" could not be opened (" + SDL_GetError() + ")");
}

void SdlBackend::PlaySound(const std::string& clip, float volume) {
  if (sounds_) sounds_->Play(clip, volume);
}

}  // namespace platform
