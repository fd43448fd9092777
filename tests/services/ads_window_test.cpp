// The house ads in a real (virtual) window: the banner, an interstitial and the rewarded video
// are drawn from their images over the scene, and a click on a close button closes its ad.
// Run under xvfb-run with SDL's dummy audio driver (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>
#include <memory>

#include "app/game_runtime.h"
#include "platform/ads/house_ads.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "services/ad_manager.h"
#include "support/temp_dir.h"

namespace {

constexpr int kWidth = 450, kHeight = 800;
// Scale between an ad's picture and the world: a picture 562 pixels wide covers 5.62 units.
constexpr float kImagePixelsPerUnit = 100;

// A picture file held as RGBA bytes, from which single pixels are read. A file that fails to load
// leaves the surface null, so ok() must be asked before At().
class Image {
 public:
  explicit Image(const std::filesystem::path& file) {
    SDL_Surface* loaded = IMG_Load(file.c_str());
    // The conversion fixes the byte order as red, green, blue, alpha whatever the file's own
    // format, and At() relies on that.
    if (loaded) surface_ = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
  }
  ~Image() { SDL_FreeSurface(surface_); }
  bool ok() const { return surface_ != nullptr; }
  SDL_Color At(int x, int y) const {
    // The pitch is the length of a row in bytes and may include padding, so it can't be replaced
    // by width times 4. With a pitch of 1800, the pixel at x 2, y 1 starts at byte 1808. Both
    // coordinates must lie inside the picture.
    const auto* px = static_cast<const Uint8*>(surface_->pixels) + y * surface_->pitch + x * 4;
    return {px[0], px[1], px[2], px[3]};
  }

 private:
  SDL_Surface* surface_ = nullptr;
};

class AdsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::WindowOptions window;
    window.width = kWidth;
    window.height = kHeight;
    window.vsync = false;
    std::string error;
    // The order matters: the runtime is built on the backend, and the backend is then attached to
    // the engine that the runtime owns.
    backend = platform::SdlBackend::Open(window, error);
    ASSERT_TRUE(backend) << error;
    app::GameOptions options;
    options.dataDir = data.path();
    runtime = std::make_unique<app::GameRuntime>(options, *backend);
    backend->Attach(engine());
    engine().settings().Set(platform::kAdsLoadDelaySetting, "0");
    ASSERT_TRUE(engine().LoadSceneNow("scoreboard", error)) << error;
    ads = &engine().CreateObject("Ads").AddComponent<services::AdManager>();
    Frames(1);
  }
  void TearDown() override {
    // The runtime refers to the backend, so it has to go first.
    runtime.reset();
    backend.reset();
  }
  platform::Engine& engine() { return runtime->engine(); }
  // Where a world point is in the window, through the backend's letterbox of the moment.
  SDL_Point WindowPoint(float x, float y) const {
    const platform::Letterbox& box = backend->letterbox();
    // World y grows upwards and window y downwards, hence the minus sign below. If 800 pixels show
    // 10 units, a unit is 80 pixels and a point at y 2 lies 160 pixels above the middle.
    float pixelsPerUnit = box.height / platform::Camera::kWorldHeight;
    return {static_cast<int>(box.x + box.width / 2.0f + x * pixelsPerUnit),
            static_cast<int>(box.y + box.height / 2.0f - y * pixelsPerUnit)};
  }
  void Frames(int count, float dt = 1.0f / 60) {
    for (int i = 0; i < count; ++i) {
      // Events are pumped before the frame runs, so a click pushed beforehand is seen by that
      // frame.
      ASSERT_TRUE(backend->PumpEvents());
      engine().RunFrame(dt);
    }
  }
  void DeliverLoads() {
    runtime->houseAds().WaitUntilLoadsPosted();
    // One frame hands over the loads and the next lets a waiting routine show its ad.
    Frames(2);
  }
  std::filesystem::path Shoot(const std::string& name) {
    std::filesystem::path file = data.path() / (name + ".png");
    // With the variable set, the pictures go to a directory that outlives the test's temporary
    // one.
    if (const char* keep = std::getenv("TINTARO_SCREENSHOT_DIR")) file = std::filesystem::path(keep) / (name + ".png");
    backend->RequestScreenshot(file);
    // The screenshot is only requested above; this frame draws and writes it, so the error can't
    // be asked sooner.
    Frames(1);
    EXPECT_EQ(backend->screenshotError(), "");
    return file;
  }
  void Click(const std::string& object) {
    auto target = engine().Find(object);
    ASSERT_TRUE(target) << object;
    platform::Vector3 p = target->transform.position();
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event e{};
      e.type = type;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      // Computed from the current letterbox, because a banner moves the play area and with it the
      // object's place in the window.
      SDL_Point at = WindowPoint(p.x, p.y);
      e.button.x = at.x;
      e.button.y = at.y;
      ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    Frames(2);
  }
  // The share of sample points, spread over the middle `inner` of the ad's area, where the window
  // shows the ad's image.
  double ShareShowing(const std::filesystem::path& shot, const char* image, float centerY, float width, float height,
                      float inner = 1) {
    Image window(shot), ad(std::filesystem::path(TINTARO_CONTENT) / "ads" / image);
    // A picture that can't be read counts as showing nothing.
    if (!window.ok() || !ad.ok()) return 0;
    int matching = 0, samples = 0;
    for (int i = 1; i < 10; ++i)
      for (int j = 1; j < 10; ++j) {
        // The 9 by 9 points run from -0.4 to 0.4 of the size, which keeps them off the edges. A
        // width of 5.62 gives x from about -2.25 to 2.25, and an inner of 0.4 narrows that to
        // about 0.9 either way.
        float x = width * inner * (i / 10.0f - 0.5f), y = centerY + height * inner * (0.5f - j / 10.0f);
        SDL_Point w = WindowPoint(x, y);
        // Turns the world point into a pixel counted from the ad's top left corner: the middle of
        // an ad 5.62 by 10 is near pixel 281, 500.
        SDL_Color want = ad.At(static_cast<int>((x + width / 2) * kImagePixelsPerUnit),
                               static_cast<int>((centerY + height / 2 - y) * kImagePixelsPerUnit));
        SDL_Color got = window.At(w.x, w.y);
        ++samples;
        // Scaling and blending shift the colours a little, so a channel may be off by up to 39.
        // Alpha is not compared.
        if (std::abs(got.r - want.r) < 40 && std::abs(got.g - want.g) < 40 && std::abs(got.b - want.b) < 40) ++matching;
      }
    return static_cast<double>(matching) / samples;
  }

  testing_support::TempDir data;
  std::unique_ptr<platform::SdlBackend> backend;
  std::unique_ptr<app::GameRuntime> runtime;
  services::AdManager* ads = nullptr;
};

TEST_F(AdsWindowTest, BannerInterstitialAndVideoShowAndClose) {
  ads->ShowBannerAd();
  DeliverLoads();
  auto shot = Shoot("banner");
  // A centre of 5.45 and a height of 0.9 span y 5.0 to 5.9, the strip above the play area.
  EXPECT_GT(ShareShowing(shot, "banner.png", 5.45f, 5.62f, 0.9f), 0.8) << "the banner in its strip at the top";
  EXPECT_LT(ShareShowing(shot, "interstitial.png", 0, 5.62f, 10), 0.5);

  ads->ShowInterstitialAd();
  DeliverLoads();
  shot = Shoot("interstitial");
  EXPECT_GT(ShareShowing(shot, "interstitial.png", 0, 5.62f, 10), 0.8);
  Click("HouseAdInterstitialClose");
  EXPECT_LT(ShareShowing(Shoot("interstitial_closed"), "interstitial.png", 0, 5.62f, 10), 0.5);

  ads->ShowRewardedVideo();
  Frames(1);
  DeliverLoads();
  // Two seconds in, the video is still playing; the 40 frames after the screenshot bring it to 6
  // s, past its end.
  Frames(20, 0.1f);
  shot = Shoot("video");
  EXPECT_GT(ShareShowing(shot, "video.png", 0, 5.62f, 10), 0.7) << "the video's frame, under its bar and countdown";
  Frames(40, 0.1f);
  EXPECT_TRUE(engine().log().Contains("HandleRewardBasedVideoRewarded event received for 1 Reward"));

  ads->ShowRewardedVideo();
  Frames(1);
  DeliverLoads();
  Click("HouseAdVideoClose");
  // Its light background resembles the scene's; its board of squares does not.
  EXPECT_LT(ShareShowing(Shoot("video_closed"), "video.png", 0, 5.62f, 10, 0.4f), 0.5);
  EXPECT_GT(ShareShowing(Shoot("video_closed"), "banner.png", 5.45f, 5.62f, 0.9f), 0.8) << "the banner stays";
}

TEST_F(AdsWindowTest, BannerTakesAStripBesideThePlayAreaWhereClicksStillHitTheScene) {
  // A copy, not a reference, since the backend's letterbox changes once the banner is shown.
  const platform::Letterbox alone = backend->letterbox();
  ASSERT_TRUE(alone.strip.empty());
  ads->ShowBannerAd();
  DeliverLoads();
  const platform::Letterbox box = backend->letterbox();
  ASSERT_FALSE(box.strip.empty());
  EXPECT_EQ(box.strip.y + box.strip.height, box.y) << "the strip ends where the play area starts";
  EXPECT_GT(ShareShowing(Shoot("banner_strip"), "banner.png", 5.45f, 5.62f, 0.9f), 0.8);
  // The scoreboard's back button stands at the top of the world; a click there reaches it.
  std::shared_ptr<platform::BannerView> banner = ads->bannerView;
  Click("BackButton");
  EXPECT_EQ(engine().ActiveSceneName(), "homeScene");
  // The click has changed the scene, so the banner is reached through the pointer taken before it
  // and not through the controller.
  banner->Hide();
  Frames(2);
  EXPECT_EQ(backend->letterbox().playArea(), alone.playArea()) << "the play area takes the whole window again";
  EXPECT_TRUE(backend->letterbox().strip.empty());
}

}  // namespace
