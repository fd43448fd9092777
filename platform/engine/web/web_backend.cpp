#include "platform/engine/web/web_backend.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <cmath>
#include <fstream>

#include "platform/engine/draw_order.h"
#include "platform/engine/engine.h"
#include "platform/engine/link_policy.h"
#include "platform/engine/screen_strip.h"
#include "platform/engine/text_fit.h"
#include "platform/engine/web/web_page.h"

namespace platform {

namespace {

// Sprite images are drawn at 100 pixels per world unit: a 150 px square is 1.5 units a side.
constexpr float kSpritePixelsPerUnit = 100;
// DejaVu Sans Bold's lines are this many times its font size high (ascent plus descent).
constexpr float kLineHeightPerFontSize = 1.164f;

// A page that plays by itself has no driver to take the links and sounds it records: it keeps
// only the latest.
constexpr std::size_t kKeptRecords = 256;

void Record(std::vector<std::string>& records, const std::string& entry) {
  if (records.size() >= kKeptRecords) records.erase(records.begin());
  records.push_back(entry);
}

// The one backend of the page, for the listeners and the history's back gesture.
WebBackend* page = nullptr;

// Width and height from a PNG's header; nothing for a file that is not one.
std::optional<std::pair<int, int>> PngSize(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[24];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  if (header[0] != 0x89 || header[1] != 'P' || header[12] != 'I' || header[13] != 'H') return std::nullopt;
  auto word = [&](int at) { return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
  return std::make_pair(word(16), word(20));
}

EM_BOOL OnTouch(int type, const EmscriptenTouchEvent* e, void*) {
  if (!page) return EM_FALSE;
  for (int i = 0; i < e->numTouches; ++i) {
    const EmscriptenTouchPoint& t = e->touches[i];
    if (!t.isChanged) continue;
    auto x = static_cast<float>(t.targetX), y = static_cast<float>(t.targetY);
    if (type == EMSCRIPTEN_EVENT_TOUCHSTART)
      page->Press(t.identifier, x, y);
    else if (type == EMSCRIPTEN_EVENT_TOUCHMOVE)
      page->Move(t.identifier, x, y);
    else
      page->Release(t.identifier, x, y);
  }
  // Handled: the browser then neither scrolls, zooms nor sends the mouse events it would mimic.
  return EM_TRUE;
}

EM_BOOL OnMouse(int type, const EmscriptenMouseEvent* e, void*) {
  if (!page || e->button != 0) return EM_FALSE;
  auto x = static_cast<float>(e->targetX), y = static_cast<float>(e->targetY);
  if (type == EMSCRIPTEN_EVENT_MOUSEDOWN)
    page->Press(TouchTracker::kMouse, x, y);
  else if (type == EMSCRIPTEN_EVENT_MOUSEMOVE && (e->buttons & 1))
    page->Move(TouchTracker::kMouse, x, y);
  else if (type == EMSCRIPTEN_EVENT_MOUSEUP)
    page->Release(TouchTracker::kMouse, x, y);
  return EM_FALSE;
}

// The game's key for a key of the page (KeyboardEvent.key), if it has one.
std::optional<Key> GameKey(const std::string& key) {
  static const std::pair<const char*, Key> kKeys[] = {{"Escape", Key::Escape},
                                                      {"ArrowLeft", Key::Left},
                                                      {"ArrowRight", Key::Right},
                                                      {"ArrowUp", Key::Up},
                                                      {"ArrowDown", Key::Down},
                                                      {"Enter", Key::Enter},
                                                      {" ", Key::Space},
                                                      {"Tab", Key::Tab},
                                                      {"p", Key::P},
                                                      {"P", Key::P},
                                                      {"t", Key::T},
                                                      {"T", Key::T}};
  for (const auto& [name, value] : kKeys)
    if (key == name) return value;
  return std::nullopt;
}

EM_BOOL OnKey(int, const EmscriptenKeyboardEvent* e, void*) {
  if (!page) return EM_FALSE;
  std::string key = e->key;
  if ((key == "F11" || (key == "Enter" && e->altKey)) && !e->repeat) {
    tintaro_page_toggle_fullscreen();
    return EM_TRUE;
  }
  if (e->ctrlKey || e->metaKey || e->altKey) return EM_FALSE;  // the browser's own shortcuts
  std::optional<Key> game = GameKey(key);
  if (!game) return EM_FALSE;
  // Held keys repeat, as in the window; Escape does not, so one press backs out once.
  if (!(e->repeat && *game == Key::Escape)) page->PressKey(*game);
  // Handled: the page neither scrolls nor moves its focus.
  return EM_TRUE;
}

EM_BOOL OnVisibility(int, const EmscriptenVisibilityChangeEvent* e, void*) {
  if (page) page->SetPaused(e->hidden != 0);
  return EM_FALSE;
}

EM_BOOL OnResize(int, const EmscriptenUiEvent*, void*) {
  if (page) page->UpdateLayout();
  return EM_FALSE;
}

}  // namespace

WebBackend::WebBackend() {
  page = this;
  const char* canvas = "#canvas";
  emscripten_set_touchstart_callback(canvas, nullptr, false, OnTouch);
  emscripten_set_touchmove_callback(canvas, nullptr, false, OnTouch);
  emscripten_set_touchend_callback(canvas, nullptr, false, OnTouch);
  emscripten_set_touchcancel_callback(canvas, nullptr, false, OnTouch);
  emscripten_set_mousedown_callback(canvas, nullptr, false, OnMouse);
  // Moves and releases outside the canvas still belong to a press that began on it.
  emscripten_set_mousemove_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, false, OnMouse);
  emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, false, OnMouse);
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, false, OnKey);
  emscripten_set_visibilitychange_callback(nullptr, false, OnVisibility);
  emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, false, OnResize);
  tintaro_page_watch_history();
  UpdateLayout();
}

WebBackend::~WebBackend() {
  if (page == this) page = nullptr;
}

void WebBackend::Attach(Engine& engine) {
  engine_ = &engine;
  int next = 0;
  for (const std::string& name : engine.spriteNames()) {
    std::filesystem::path file = SpriteFile(engine.contentDir(), name);
    auto size = PngSize(file);
    if (!size) {
      engine.log().Warning("sprite " + name + " skipped: " + file.string() + " is not a PNG image");
      continue;
    }
    spriteIds_[name] = next;
    spriteSizes_[name] = *size;
    tintaro_page_load_image(next++, file.c_str());
  }
  next = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(engine.contentDir() / "sounds", ec)) {
    if (entry.path().extension() != ".wav") continue;
    soundIds_[entry.path().stem().string()] = next;
    tintaro_page_load_sound(next++, entry.path().c_str());
  }
  UpdateLayout();
}

bool WebBackend::ImagesReady() const { return tintaro_page_images_pending() == 0; }

void WebBackend::UpdateLayout() {
  pixelRatio_ = tintaro_page_layout(&drawableWidth_, &drawableHeight_);
  letterbox_ = Letterbox::Fit(drawableWidth_, drawableHeight_, strip_);
  if (engine_ && letterbox_.width > 0 && letterbox_.height > 0)
    engine_->mainCamera().SetScreenSize(letterbox_.width, letterbox_.height);
}

Vector2 WebBackend::PageToScreen(float cssX, float cssY) const {
  return letterbox_.ToScreen(static_cast<float>(cssX * pixelRatio_), static_cast<float>(cssY * pixelRatio_));
}

Vector2 WebBackend::ScreenToPage(Vector2 screen) const {
  auto ratio = static_cast<float>(pixelRatio_);
  return {(letterbox_.x + screen.x) / ratio, (letterbox_.y + letterbox_.height - screen.y) / ratio};
}

void WebBackend::SetPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) touches_.CancelAll();
  if (engine_) engine_->SetPaused(paused);
}

void WebBackend::ReadInput(Input& input) {
  // The page's own events still move the tracker on, so that a driver's frames do not leave
  // them to surface later.
  input.touches = touches_.NextFrame();
  input.keysDown = 0;
  for (Key key : std::exchange(keysDown_, {})) input.PressKey(key);
  if (queued_.empty()) return;
  FrameInput next = std::move(queued_.front());
  queued_.pop_front();
  if (!next.touches.empty()) input.touches = std::move(next.touches);
  if (next.escapeDown) input.PressKey(Key::Escape);
  for (Key key : next.keys) input.PressKey(key);
}

void WebBackend::Draw(const Engine& engine) {
  std::vector<DrawItem> items = DrawOrder(engine);
  // A banner that came or went this frame: the next frame's touches map through the new layout.
  if (std::optional<StripRequest> strip = ActiveStrip(items); strip != strip_) {
    strip_ = strip;
    UpdateLayout();
  }
  const Letterbox& box = letterbox_;
  Color32 bg = engine.mainCamera().background;
  tintaro_page_begin(box.x, box.y, box.width, box.height, bg.r, bg.g, bg.b);
  if (box.width <= 0 || box.height <= 0) {
    tintaro_page_end();
    return;
  }
  for (const DrawItem& item : items)
    if (!item.inStrip) DrawOnPage(engine, item);
  if (!box.strip.empty()) {
    tintaro_page_strip(box.strip.x, box.strip.y, box.strip.width, box.strip.height);
    for (const DrawItem& item : items)
      if (item.inStrip) DrawOnPage(engine, item);
  }
  tintaro_page_end();
}

void WebBackend::DrawOnPage(const Engine& engine, const DrawItem& item) {
  const Letterbox& box = letterbox_;
  const Camera& camera = engine.mainCamera();
  const float pixelsPerUnit = box.height / Camera::kWorldHeight;
  const Transform& t = item.object->transform;
  Vector3 scale = t.lossyScale();
  if (scale.x == 0 || scale.y == 0) return;
  Vector2 s = camera.WorldToScreenPoint(item.position);
  float x = box.x + s.x, y = box.y + box.height - s.y;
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
    if (!*sprite || tint.a == 0) return;
    auto id = spriteIds_.find(sprite->name);
    if (id == spriteIds_.end()) return;
    auto [width, height] = spriteSizes_[sprite->name];
    float factor = pixelsPerUnit / kSpritePixelsPerUnit;
    tintaro_page_sprite(id->second, x, y, width * factor * scale.x, height * factor * scale.y, tint.r, tint.g, tint.b,
                        tint.a);
    return;
  }
  auto* text = dynamic_cast<const Text*>(item.component);
  if (!text || text->text.empty() || text->color.a == 0) return;
  float lineHeight = text->size * std::abs(scale.y) * pixelsPerUnit;
  int pixelSize = static_cast<int>(std::lround(lineHeight / kLineHeightPerFontSize));
  if (pixelSize < 1) return;
  float room = text->maxWidth * std::abs(scale.x) * pixelsPerUnit;
  // The block of lines is centred on the object; each line is centred on it or starts at it.
  std::size_t lines = 1 + std::count(text->text.begin(), text->text.end(), '\n');
  float top = y - lineHeight * lines / 2;
  std::size_t start = 0;
  for (std::size_t i = 0; i < lines; ++i) {
    std::size_t end = text->text.find('\n', start);
    std::string line = text->text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end + 1;
    if (line.empty()) continue;
    FittedLine fitted = FitLine(line, pixelSize, room, [](const std::string& piece, int size) {
      return tintaro_page_measure_text(piece.c_str(), static_cast<float>(size));
    });
    tintaro_page_text(fitted.text.c_str(), x, top + lineHeight * (i + 0.5f), static_cast<float>(fitted.pixelSize),
                      text->color.r, text->color.g, text->color.b, text->color.a, text->align == TextAlign::Left);
  }
}

Reachability WebBackend::InternetReachability() {
  if (reachabilityOverride_) return *reachabilityOverride_;
  // A browser does not say which kind of network it is on; a connection counts as a local one.
  return tintaro_page_online() ? Reachability::ReachableViaLocalAreaNetwork : Reachability::NotReachable;
}

void WebBackend::OpenURL(const std::string& url) {
  Record(openedUrls_, url);
  std::string pageUrl = WebPageForLink(url);
  if (pageUrl.empty()) {
    if (engine_)
      engine_->log().Warning("refused to open the link \"" + url + "\": only http, https and store links are opened");
    return;
  }
  tintaro_page_open(pageUrl.c_str());
}

void WebBackend::PlaySound(const std::string& clip, float volume) {
  Record(playedSounds_, clip);
  lastVolume_ = volume;
  auto id = soundIds_.find(clip);
  if (id != soundIds_.end()) tintaro_page_play_sound(id->second, volume);
}

}  // namespace platform

extern "C" EMSCRIPTEN_KEEPALIVE void tintaro_back() {
  if (platform::page) platform::page->Back();
}
