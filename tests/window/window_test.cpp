// The window backend on a real (virtual) display: what the scene puts where is on the screen in
// its tint, and a mouse click reaches the game as a touch on the object under it. Run under
// xvfb-run with SDL_AUDIODRIVER=dummy (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/behaviour.h"
#include "platform/engine/engine.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using platform::TouchPhase;

// The fixture scene's sprites are the game's own; only its scene file is the test's.
class ContentDir {
 public:
  ContentDir() {
    namespace fs = std::filesystem;
    fs::create_directory_symlink(fs::path(FIXTURE_DIR) / "scenes", dir_.path() / "scenes");
    fs::create_directory_symlink(fs::path(CONTENT_DIR) / "sprites", dir_.path() / "sprites");
    fs::create_directory_symlink(fs::path(CONTENT_DIR) / "sounds", dir_.path() / "sounds");
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  testing_support::TempDir dir_;
};

// Records what the game sees: began touches with the object the ray cast finds under them,
// the Escape key, and pause/resume.
class InputRecorder : public platform::Behaviour {
 public:
  std::string_view ClassName() const override { return "InputRecorder"; }
  void VisitFields(platform::FieldVisitor&) override {}
  void Update() override {
    platform::Engine& e = engine();
    for (int i = 0; i < e.input().touchCount(); ++i) {
      const platform::Touch& t = e.input().GetTouch(i);
      phases.push_back(t.phase);
      if (t.phase != TouchPhase::Began) continue;
      platform::Vector3 world = e.mainCamera().ScreenToWorldPoint(t.position);
      auto hit = e.Raycast({world.x, world.y});
      began.push_back(hit ? hit->gameObject().name : "");
    }
    if (e.input().GetEscapeDown()) ++escapes;
  }
  void OnApplicationPause(bool paused) override { pauses.push_back(paused); }

  std::vector<TouchPhase> phases;
  std::vector<std::string> began;
  std::vector<bool> pauses;
  int escapes = 0;
};

// The 450 x 800 test window shows 10 world units in its height: 80 px per unit, origin at the
// window's centre, y up.
constexpr int kWidth = 450, kHeight = 800;
constexpr float kPixelsPerUnit = 80;
SDL_Point WindowPoint(float worldX, float worldY) {
  return {static_cast<int>(kWidth / 2 + worldX * kPixelsPerUnit),
          static_cast<int>(kHeight / 2 - worldY * kPixelsPerUnit)};
}

struct Rgb {
  int r, g, b;
};

class Screenshot {
 public:
  explicit Screenshot(const std::filesystem::path& file) {
    SDL_Surface* loaded = IMG_Load(file.c_str());
    if (loaded) surface_ = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
  }
  ~Screenshot() { SDL_FreeSurface(surface_); }
  bool ok() const { return surface_ != nullptr; }
  int width() const { return surface_->w; }
  int height() const { return surface_->h; }
  Rgb At(SDL_Point p) const {
    auto* row = static_cast<const Uint8*>(surface_->pixels) + p.y * surface_->pitch;
    const Uint8* px = row + p.x * 4;
    return {px[0], px[1], px[2]};
  }

 private:
  SDL_Surface* surface_ = nullptr;
};

::testing::AssertionResult Near(Rgb got, Rgb want, int tolerance, const char* where) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << where << ": got (" << got.r << "," << got.g << "," << got.b
                                       << "), want about (" << want.r << "," << want.g << "," << want.b << ")";
}

TEST(WindowTest, ScreenshotShowsSpritesWhereTheScenePutsThemInTheirTint) {
  ContentDir content;
  testing_support::TempDir data;
  std::filesystem::path shot = data.path() / "shot.png";
  testing_support::ChildProcess game(
      TINTARO_PATH,
      {"--content-dir", content.path().string(), "--data-dir", data.path().string(), "--scene", "window_test",
       "--window", "450x800", "--offline", "--frames", "2", "--screenshot", shot.string()});
  auto status = game.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "tintaro did not finish";
  ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "tintaro failed: status " << *status;

  Screenshot s(shot);
  ASSERT_TRUE(s.ok()) << IMG_GetError();
  ASSERT_EQ(s.width(), kWidth);
  ASSERT_EQ(s.height(), kHeight);

  // The tile's face is nearly white, so the tint is what shows: (255,0,0) makes it red.
  // RedTile: 1.5 units wide at (-1, 2); 0.94 units to its right lies outside it.
  EXPECT_TRUE(Near(s.At(WindowPoint(-1, 2)), {250, 0, 0}, 30, "RedTile centre"));
  EXPECT_TRUE(Near(s.At(WindowPoint(-1 + 0.94f, 2)), {0, 0, 0}, 12, "right of RedTile"));
  // BlueTile: scale 0.5, so 0.75 units wide at (1, -2).
  EXPECT_TRUE(Near(s.At(WindowPoint(1, -2)), {0, 0, 250}, 30, "BlueTile centre"));
  EXPECT_TRUE(Near(s.At(WindowPoint(1.5f, -2)), {0, 0, 0}, 12, "right of BlueTile"));
  // InFront (yellow, z -1) comes before Behind (green, z 1) in the scene, yet depth puts it on top.
  EXPECT_TRUE(Near(s.At(WindowPoint(-1, -2)), {250, 250, 0}, 30, "InFront over Behind"));
  EXPECT_TRUE(Near(s.At(WindowPoint(-1 + 0.55f, -2)), {0, 250, 0}, 30, "Behind around InFront"));

  // The label "88", one unit high at (1, 2), in green.
  int green = 0;
  SDL_Point c = WindowPoint(1, 2);
  for (int y = c.y - 40; y < c.y + 40; ++y)
    for (int x = c.x - 80; x < c.x + 80; ++x) {
      Rgb p = s.At({x, y});
      if (p.g > 150 && p.r < 80 && p.b < 80) ++green;
    }
  EXPECT_GT(green, 400) << "the label's text is not drawn";
}

class LiveWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::WindowOptions window;
    window.width = kWidth;
    window.height = kHeight;
    window.vsync = false;
    std::string error;
    backend = platform::SdlBackend::Open(window, error);
    ASSERT_TRUE(backend) << error;
    platform::EngineOptions options;
    options.contentDir = content.path();
    options.dataDir = data.path();
    engine = std::make_unique<platform::Engine>(options, *backend, registry);
    backend->Attach(*engine);
    ASSERT_TRUE(engine->LoadSceneNow("window_test", error)) << error;
    recorder = &engine->CreateObject("Recorder").AddComponent<InputRecorder>();
    Frame();
  }
  void TearDown() override {
    engine.reset();
    backend.reset();
  }
  void Frame() {
    ASSERT_TRUE(backend->PumpEvents());
    engine->RunFrame(1.0f / 60);
  }
  static void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  static SDL_Event Mouse(Uint32 type, SDL_Point at) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = at.x;
    e.button.y = at.y;
    return e;
  }
  static SDL_Event WindowEvent(Uint8 event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    return e;
  }

  ContentDir content;
  testing_support::TempDir data;
  platform::ControllerRegistry registry;
  std::unique_ptr<platform::SdlBackend> backend;
  std::unique_ptr<platform::Engine> engine;
  InputRecorder* recorder = nullptr;
};

TEST_F(LiveWindowTest, MouseClickOnAColliderIsABeganTouchOnThatObject) {
  // Press and release arrive before one frame, as a quick click does.
  Push(Mouse(SDL_MOUSEBUTTONDOWN, WindowPoint(1, -2)));
  Push(Mouse(SDL_MOUSEBUTTONUP, WindowPoint(1, -2)));
  Frame();
  Frame();
  EXPECT_EQ(recorder->phases, (std::vector<TouchPhase>{TouchPhase::Began, TouchPhase::Ended}));
  EXPECT_EQ(recorder->began, std::vector<std::string>{"BlueTile"});

  // A click beside the collider is a touch on nothing.
  Push(Mouse(SDL_MOUSEBUTTONDOWN, WindowPoint(2, -2)));
  Frame();
  EXPECT_EQ(recorder->began, (std::vector<std::string>{"BlueTile", ""}));
}

TEST_F(LiveWindowTest, MinimisingPausesAndLosingFocusDoesNot) {
  Push(Mouse(SDL_MOUSEBUTTONDOWN, WindowPoint(1, -2)));
  Frame();
  Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
  Frame();
  EXPECT_FALSE(backend->paused());
  EXPECT_TRUE(recorder->pauses.empty());

  Push(WindowEvent(SDL_WINDOWEVENT_MINIMIZED));
  ASSERT_TRUE(backend->PumpEvents());
  EXPECT_TRUE(backend->paused());
  EXPECT_EQ(recorder->pauses, std::vector<bool>{true});

  Push(WindowEvent(SDL_WINDOWEVENT_RESTORED));
  Frame();
  EXPECT_FALSE(backend->paused());
  EXPECT_EQ(recorder->pauses, (std::vector<bool>{true, false}));
  // The finger that was down when the app left is cancelled, not left hanging.
  EXPECT_EQ(recorder->phases.back(), TouchPhase::Canceled);
}

TEST_F(LiveWindowTest, EscapeAndBackKeyAreTheEscapeKeyAndFullscreenKeysAreNot) {
  for (SDL_Keycode key : {SDLK_ESCAPE, SDLK_AC_BACK}) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    Push(e);
  }
  Frame();
  EXPECT_EQ(recorder->escapes, 1);  // both went down before the same frame
  Frame();
  EXPECT_EQ(recorder->escapes, 1);  // one frame only

  // Alt+Enter and F11 switch fullscreen (the play area grows to the screen's height) and are
  // not seen by the game.
  auto press = [](SDL_Keycode key, Uint16 mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    e.key.keysym.mod = mod;
    return e;
  };
  // The X server answers a size change a moment later, with a resize event.
  auto frameUntilHeight = [&](int height) {
    for (int i = 0; i < 200 && backend->letterbox().height != height; ++i) {
      SDL_Delay(10);
      Frame();
    }
    return backend->letterbox().height;
  };
  Push(press(SDLK_RETURN, KMOD_LALT));
  Frame();
  EXPECT_EQ(frameUntilHeight(1024), 1024);  // the virtual screen is 1280 x 1024
  Push(press(SDLK_F11, KMOD_NONE));
  EXPECT_EQ(frameUntilHeight(kHeight), kHeight);
  EXPECT_EQ(recorder->escapes, 1);
}

TEST(WindowWithoutDevices, NoAudioDeviceAndNoFontLeaveASilentGameWithoutTexts) {
  ContentDir content;
  testing_support::TempDir data;
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  platform::WindowOptions window;
  window.width = kWidth;
  window.height = kHeight;
  window.font = data.path() / "missing.ttf";
  std::string error;
  auto backend = platform::SdlBackend::Open(window, error);
  ASSERT_TRUE(backend) << error;
  platform::ControllerRegistry registry;
  platform::EngineOptions options;
  options.contentDir = content.path();
  options.dataDir = data.path();
  platform::Engine engine(options, *backend, registry);
  backend->Attach(engine);
  ASSERT_TRUE(engine.LoadSceneNow("window_test", error)) << error;
  // The audio device opens after the first frame, or with the first sound before it.
  backend->PlaySound("click");
  backend->PlaySound("click");
  ASSERT_TRUE(backend->PumpEvents());
  engine.RunFrame(1.0f / 60);  // draws the label's object without its text
  backend->FinishStart();
  setenv("SDL_AUDIODRIVER", "dummy", 1);

  int audioWarnings = 0, fontWarnings = 0;
  for (const platform::LogLine& line : engine.log().All()) {
    audioWarnings += line.text.find("no audio device") != std::string::npos;
    fontWarnings += line.text.find("apt-get install fonts-dejavu-core") != std::string::npos;
  }
  EXPECT_EQ(audioWarnings, 1);
  EXPECT_EQ(fontWarnings, 1);
}

TEST_F(LiveWindowTest, RefusesLinksThatAreNotWebOrStoreLinks) {
  backend->OpenURL("file:///etc/passwd");
  EXPECT_TRUE(engine->log().Contains("refused to open the link \"file:///etc/passwd\""));
}

}  // namespace

namespace {

// Runs the game window to its end with --frame-stats and gives its statistics line.
std::string RunForStats(const std::filesystem::path& data, const std::vector<std::string>& args) {
  std::string command =
      std::string(TINTARO_PATH) + " --data-dir " + data.string() + " --db memory: --offline --frame-stats";
  for (const std::string& a : args) command += " " + a;
  testing_support::ChildProcess game("/bin/sh", {"-c", command + " 2>&1"});
  std::string stats;
  while (auto line = game.ReadLine(std::chrono::seconds(30)))
    if (line->rfind("frame-stats:", 0) == 0) stats = *line;
  game.Wait(std::chrono::seconds(30));
  return stats;
}

std::string StatsField(const std::string& stats, const std::string& name) {
  auto at = stats.find(" " + name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  return stats.substr(at, stats.find(' ', at) - at);
}

TEST(WindowMemory, SizePlaceAndFullscreenSurviveARestartAndAPlaceOffEveryDisplayIsIgnored) {
  testing_support::TempDir data;
  std::string shot = (data.path() / "shot.png").string();
  std::string first = RunForStats(data.path(), {"--window", "500x700", "--frames", "3"});
  ASSERT_EQ(StatsField(first, "window").substr(0, 7), "500x700") << first;
  std::string again = RunForStats(data.path(), {"--frames", "3", "--screenshot", shot});
  EXPECT_EQ(StatsField(again, "window"), StatsField(first, "window")) << again;
  EXPECT_EQ(Screenshot(shot).width(), 500);

  // Fullscreen covers the whole display, with no window manager to ask, and is kept too.
  RunForStats(data.path(), {"--fullscreen", "--frames", "3"});
  std::string full = RunForStats(data.path(), {"--frames", "3", "--screenshot", shot});
  EXPECT_EQ(StatsField(full, "fullscreen"), "1") << full;
  Screenshot whole(shot);
  EXPECT_EQ(whole.width(), 1280);
  EXPECT_EQ(whole.height(), 1024);
  EXPECT_EQ(StatsField(full, "window").substr(0, 7), "500x700") << "the windowed size to return to";

  std::ofstream(data.path() / "window.json")
      << R"({"x": 9000, "y": 40, "width": 480, "height": 640, "fullscreen": false})";
  std::string moved = RunForStats(data.path(), {"--frames", "3"});
  std::string window = StatsField(moved, "window");
  EXPECT_EQ(window.substr(0, 7), "480x640") << moved;
  EXPECT_EQ(window.find("+9000"), std::string::npos) << moved;

  std::ofstream(data.path() / "window.json") << "{damaged";
  EXPECT_FALSE(RunForStats(data.path(), {"--frames", "3"}).empty()) << "a damaged file opens the default window";
}

TEST(WindowIdle, AWindowWhereNothingChangesStopsPresentingFrames) {
  testing_support::TempDir data;
  std::string stats = RunForStats(data.path(), {"--scene", "stageScene", "--frames", "40"});
  ASSERT_EQ(StatsField(stats, "frames"), "40") << stats;
  EXPECT_LE(std::stoi(StatsField(stats, "presented")), 3) << stats;
}

}  // namespace

TEST(WindowStart, LeavesTheUsersComposeSettingAsItFoundIt) {
  // The window opens without the compose table; programs it starts later must get the user's.
  for (const char* own : {"/home/someone/.XCompose", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(own ? own : "unset");
    if (own)
      setenv("XCOMPOSEFILE", own, 1);
    else
      unsetenv("XCOMPOSEFILE");
    platform::WindowOptions window;
    window.width = kWidth;
    window.height = kHeight;
    std::string error;
    auto backend = platform::SdlBackend::Open(window, error);
    ASSERT_TRUE(backend) << error;
    const char* after = std::getenv("XCOMPOSEFILE");
    if (own)
      EXPECT_STREQ(after, own);
    else
      EXPECT_EQ(after, nullptr);
  }
  unsetenv("XCOMPOSEFILE");
}
