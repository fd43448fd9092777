// tintaro in the browser: the game on the web backend, its frames on requestAnimationFrame, and
// window.tintaroDriver, which answers the headless driver's commands. A page opened with
// ?driver=1 runs no frames by itself: the driver's commands step them, as with tintaro-driver;
// otherwise the game plays and the driver only reads.

#include <emscripten/emscripten.h>
#include <emscripten/eventloop.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "app/driver/driver.h"
#include "app/game_runtime.h"
#include "menus/how_to_play.h"
#include "platform/engine/web/web_backend.h"
#include "platform/prefs/web_storage.h"

extern "C" {
// In web_main.js.
int tintaro_main_driver_mode();
char* tintaro_main_database_address();
void tintaro_main_ready(const char* error);
void tintaro_main_answer(int token, const char* answer);
}

namespace {

constexpr const char* kHomeScene = "homeScene";
constexpr float kMaxFrameSeconds = 1.0f / 3;
constexpr float kFirstFrameSeconds = 1.0f / 60;
// How often an answer that waits for storage looks again, in milliseconds.
constexpr double kCommitPollMillis = 4;

// The commands a page that plays by itself answers: they read and leave the game alone.
const std::set<std::string> kReadingCommands = {"scene",  "objects", "prefs", "log", "state",
                                                "sounds", "urls",    "wait",  "db"};

// The page's backend as the driver sees it; objects also tell where they are on the page.
class WebDriverBackend : public app::DriverBackendOf<platform::WebBackend> {
 public:
  using DriverBackendOf::DriverBackendOf;
  std::optional<platform::Vector2> PagePoint(platform::Vector2 screen) const override {
    return backend_.ScreenToPage(screen);
  }
};

// Lets real time pass for the driver: with ?driver=1 it runs the frames itself, one per timeout
// of `dt`; on a page that plays by itself it watches the frames the page runs.
class WebPacer : public app::FramePacer {
 public:
  WebPacer(platform::Engine& engine, bool stepsFrames) : engine_(engine), stepsFrames_(stepsFrames) {}

  void RunUntil(std::function<bool()> holds, int framesMax, float dt,
                std::function<void(int frames, bool held)> done) override {
    waiters_.push_back(std::make_shared<Waiter>(Waiter{std::move(holds), framesMax, dt, 0, std::move(done)}));
    if (stepsFrames_) Step(waiters_.back());
    Check();
  }

  // After each frame the page ran by itself.
  void FrameRan() {
    for (auto& w : waiters_) ++w->frames;
    Check();
  }

 private:
  struct Waiter {
    std::function<bool()> holds;
    int framesMax;
    float dt;
    int frames;
    std::function<void(int, bool)> done;
  };

  void Check() {
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      auto w = *it;
      bool held = w->holds();
      if (held || w->frames >= w->framesMax) {
        it = waiters_.erase(it);
        w->done(w->frames, held);
      } else {
        ++it;
      }
    }
  }

  void Step(std::shared_ptr<Waiter> waiter) {
    struct Next {
      WebPacer* pacer;
      std::shared_ptr<Waiter> waiter;
    };
    emscripten_set_timeout(
        [](void* data) {
          std::unique_ptr<Next> next(static_cast<Next*>(data));
          WebPacer& pacer = *next->pacer;
          auto& list = pacer.waiters_;
          if (std::find(list.begin(), list.end(), next->waiter) == list.end()) return;
          pacer.engine_.RunFrame(next->waiter->dt);
          ++next->waiter->frames;
          pacer.Check();
          if (std::find(list.begin(), list.end(), next->waiter) != list.end()) pacer.Step(next->waiter);
        },
        waiter->dt * 1000.0, new Next{this, waiter});
  }

  platform::Engine& engine_;
  bool stepsFrames_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

struct WebGame {
  platform::WebBackend backend;
  std::unique_ptr<app::GameRuntime> runtime;
  std::unique_ptr<WebDriverBackend> driverBackend;
  std::unique_ptr<WebPacer> pacer;
  std::unique_ptr<app::Driver> driver;
  bool stepsFrames = false;  // ?driver=1
  bool started = false;      // the first frame was drawn (or, with ?driver=1, the images are in)
  bool wasHeld = true;       // frames did not run since the last one: the clock resumes where it stopped
  double lastTime = 0;
  // Script time of the frames the page ran (drawing included), after the first, in milliseconds.
  long timedFrames = 0;
  double frameMillisTotal = 0, frameMillisMax = 0;
};

WebGame* game = nullptr;

void Ready() {
  if (game->started) return;
  game->started = true;
  tintaro_main_ready("");
}

EM_BOOL Frame(double time, void*) {
  WebGame& g = *game;
  // A write still on its way to storage holds the game, so that nothing goes on as if saved
  // before it is; in the background (a hidden page) no frame runs either.
  if (platform::CommitsPending() > 0 || g.backend.paused() || !g.backend.ImagesReady()) {
    g.wasHeld = true;
    return EM_TRUE;
  }
  float dt = g.wasHeld ? kFirstFrameSeconds : static_cast<float>((time - g.lastTime) / 1000.0);
  g.lastTime = time;
  g.wasHeld = false;
  double start = emscripten_get_now();
  g.runtime->engine().RunFrame(std::clamp(dt, 0.0f, kMaxFrameSeconds));
  // The first frame decodes fonts and builds the scene's tinted images; the steady cost is after it.
  if (g.started) {
    double spent = emscripten_get_now() - start;
    ++g.timedFrames;
    g.frameMillisTotal += spent;
    g.frameMillisMax = std::max(g.frameMillisMax, spent);
  }
  Ready();
  g.pacer->FrameRan();
  return EM_TRUE;
}

// Waits until the images are decoded before a driver may step frames.
void AwaitImages(void*) {
  if (game->backend.ImagesReady())
    Ready();
  else
    emscripten_set_timeout(AwaitImages, 10, nullptr);
}

// Hands the answer to the page once every write the command made has reached storage, so that
// a caller that reloads right after it finds the data there.
void Answer(int token, std::string answer) {
  if (platform::CommitsPending() == 0) {
    tintaro_main_answer(token, answer.c_str());
    return;
  }
  struct Later {
    int token;
    std::string answer;
  };
  emscripten_set_timeout(
      [](void* data) {
        std::unique_ptr<Later> later(static_cast<Later*>(data));
        Answer(later->token, std::move(later->answer));
      },
      kCommitPollMillis, new Later{token, std::move(answer)});
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void tintaro_driver_line(int token, const char* line) {
  if (!game || !game->driver || !game->started) {
    tintaro_main_answer(token, R"({"ok":false,"error":"the game is still starting"})");
    return;
  }
  std::string text = line;
  std::string op = app::Driver::CommandName(text);
  bool readsOnly = kReadingCommands.count(op) && !(op == "db" && nlohmann::json::parse(text).contains("put"));
  if (!game->stepsFrames && !op.empty() && !readsOnly) {
    nlohmann::json refusal = {{"ok", false},
                              {"error", "\"" + op +
                                            "\" changes the game, and this page plays by itself: its driver only "
                                            "reads (open the page with ?driver=1 to drive it)"}};
    tintaro_main_answer(token, refusal.dump().c_str());
    return;
  }
  game->driver->HandleLine(text, [token](const std::string& answer) { Answer(token, answer); });
}

// {"frames":N,"mean_ms":M,"max_ms":X}: the script time of the frames the page ran by itself.
extern "C" EMSCRIPTEN_KEEPALIVE const char* tintaro_frame_stats() {
  static std::string text;
  nlohmann::json stats = {{"frames", game ? game->timedFrames : 0},
                          {"mean_ms", game && game->timedFrames ? game->frameMillisTotal / game->timedFrames : 0.0},
                          {"max_ms", game ? game->frameMillisMax : 0.0}};
  text = stats.dump();
  return text.c_str();
}

int main() {
  game = new WebGame();  // lives as long as the page
  game->stepsFrames = tintaro_main_driver_mode() != 0;
  char* address = tintaro_main_database_address();
  app::GameOptions options;
  options.dbUrl = address;
  free(address);
  try {
    game->runtime = std::make_unique<app::GameRuntime>(options, game->backend);
  } catch (const std::exception& e) {
    tintaro_main_ready((std::string("the game could not start: ") + e.what()).c_str());
    return 0;
  }
  platform::Engine& engine = game->runtime->engine();
  engine.log().EchoToStderr(true);
  platform::OnCommitFailure([&engine](const std::string& message) { engine.log().Warning(message); });
  // A new player meets the short lesson on the home scene, as in the window.
  engine.settings().Set(menus::kFirstStartHelpSetting, "1");
  game->backend.Attach(engine);
  game->driverBackend = std::make_unique<WebDriverBackend>(game->backend);
  game->pacer = std::make_unique<WebPacer>(engine, game->stepsFrames);
  game->driver = std::make_unique<app::Driver>(engine, *game->driverBackend, *game->pacer);
  std::string error;
  if (!engine.LoadSceneNow(kHomeScene, error)) {
    tintaro_main_ready(("the game could not start: " + error).c_str());
    return 0;
  }
  if (game->stepsFrames)
    AwaitImages(nullptr);
  else
    emscripten_request_animation_frame_loop(Frame, nullptr);
  return 0;
}
