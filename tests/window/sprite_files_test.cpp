// How the window reads sprite files and what it keeps of them: PNGs decode to what SDL_image
// reads from them, damaged ones are reported, the pre-scaled copies stay within their memory
// limit however many sizes a frame draws, and a sprite hidden behind an opaque one is never
// decoded. Runs under xvfb-run (a renderer needs a display).

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/engine/engine.h"
#include "platform/engine/sdl/png_file.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "platform/engine/sdl/sprite_textures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Tests sprite loading from the bottom up: first the PNG reader on its own, then the cache of
// scaled textures on a software renderer, then a whole engine drawing a scene. The helpers write
// small one-colour pictures to temporary folders and spoil their bytes, so that a failed decode
// can be provoked at will. The reader and cache tests also use the game's real sprites. Failures
// are seen through the reader's error text or the log, and in the engine test the log is what
// shows whether a sprite was decoded.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// A w x h picture filled with one colour, written with WritePng.
void WriteFilled(const fs::path& file, int w, int h, Uint32 argb) {
  // An ASSERT that fails here leaves only this helper, not the test that called it.
  platform::SurfaceHandle s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
  ASSERT_TRUE(s);
  SDL_FillRect(s.get(), nullptr, argb);
  std::string error;
  ASSERT_TRUE(platform::WritePng(*s, file, error)) << error;
}

// The same file with its image data scrambled: the header still reads, the pixels do not.
void Damage(const fs::path& file) {
  std::string bytes = ReadAll(file);
  std::size_t data = bytes.find("IDAT");
  ASSERT_NE(data, std::string::npos);
  for (std::size_t i = data + 6; i < data + 30 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(~bytes[i]);
  WriteAll(file, bytes);
}

TEST(PngFile, DecodesTheGameSpritesAsSdlImageDoesAndTellsOpaqueFromTransparent) {
  struct Case {
    const char* sprite;
    bool opaque;
  };
  for (Case c : {Case{"background_light", true}, Case{"blue", false}, Case{"title", false}}) {
    SCOPED_TRACE(c.sprite);
    fs::path file = fs::path(CONTENT_DIR) / "sprites" / (std::string(c.sprite) + ".png");
    platform::PngImage ours = platform::ReadPng(file);
    ASSERT_TRUE(ours.surface) << ours.error;
    EXPECT_EQ(ours.opaque, c.opaque);
    platform::SurfaceHandle loaded(IMG_Load(file.c_str()));
    ASSERT_TRUE(loaded) << IMG_GetError();
    // SDL_image may return another pixel format, such as a palette or 24 bits, so its picture is
    // converted before the bytes are compared.
    platform::SurfaceHandle theirs(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    ASSERT_EQ(ours.surface->w, theirs->w);
    ASSERT_EQ(ours.surface->h, theirs->h);
    // Compared row by row over width times 4 bytes, because the two surfaces may pad their rows
    // differently. Counting the rows gives one failure with a number instead of one for each row.
    int differing = 0;
    for (int y = 0; y < theirs->h; ++y)
      differing += std::memcmp(static_cast<Uint8*>(ours.surface->pixels) + y * ours.surface->pitch,
                               static_cast<Uint8*>(theirs->pixels) + y * theirs->pitch, theirs->w * 4) != 0;
    EXPECT_EQ(differing, 0) << "rows that differ";
    int w = 0, h = 0;
    ASSERT_TRUE(platform::ReadPngSize(file, w, h));
    EXPECT_EQ(w, theirs->w);
    EXPECT_EQ(h, theirs->h);
  }
}

TEST(PngFile, MissingTruncatedAndDamagedFilesAreErrorsNotCrashes) {
  testing_support::TempDir dir;
  WriteFilled(dir.path() / "good.png", 40, 30, 0xff336699);
  const std::string good = ReadAll(dir.path() / "good.png");
  WriteAll(dir.path() / "truncated.png", good.substr(0, good.size() / 2));
  WriteAll(dir.path() / "text.png", "not a picture at all");
  fs::copy_file(dir.path() / "good.png", dir.path() / "damaged.png");
  Damage(dir.path() / "damaged.png");

  // The whole file is read first: if it failed, the errors expected below would prove nothing
  // about the damage.
  platform::PngImage back = platform::ReadPng(dir.path() / "good.png");
  ASSERT_TRUE(back.surface) << back.error;
  EXPECT_TRUE(back.opaque);
  EXPECT_EQ(static_cast<Uint32*>(back.surface->pixels)[0], 0xff336699u);

  for (const char* name : {"missing.png", "truncated.png", "text.png", "damaged.png"}) {
    SCOPED_TRACE(name);
    platform::PngImage image = platform::ReadPng(dir.path() / name);
    EXPECT_FALSE(image.surface);
    EXPECT_FALSE(image.error.empty());
  }
  int w = 0, h = 0;
  EXPECT_TRUE(platform::ReadPngSize(dir.path() / "damaged.png", w, h)) << "the header is whole";
  EXPECT_FALSE(platform::ReadPngSize(dir.path() / "text.png", w, h));
}

// A hidden window with the software renderer: what the pre-scaling cache is made for.
class SpriteCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_.reset(SDL_CreateWindow("cache", 0, 0, 64, 64, SDL_WINDOW_HIDDEN));
    ASSERT_TRUE(window_) << SDL_GetError();
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
    ASSERT_TRUE(renderer_) << SDL_GetError();
  }
  void TearDown() override {
    // The renderer goes before the window it draws to, and both before SDL's video is shut down.
    // Left to the fixture's destructor, they would be destroyed after that.
    renderer_.reset();
    window_.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  platform::WindowHandle window_;
  platform::RendererHandle renderer_;
  platform::Log log_;
};

TEST_F(SpriteCacheTest, CopiesAtEverChangingSizesStayWithinTheLimitAndAFramesOwnCopiesStay) {
  // Local to the test, so it is gone before TearDown destroys the renderer that it refers to.
  platform::SpriteTextures sprites(*renderer_, CONTENT_DIR, log_, true, SDL_PIXELFORMAT_RGB888);
  const platform::Color32 white{255, 255, 255, 255};
  bool tinted = false;
  // A square popping in: a new size every frame, as an animation draws it, beside one copy
  // that every frame draws.
  std::size_t most = 0;
  SDL_Texture* kept = nullptr;
  // The sides run from 160 to 459 without repeating, so each frame asks for a copy not made
  // before. At four bytes a pixel, keeping them all would take about 118 MiB, far over the 6 MiB
  // checked below.
  for (int frame = 0; frame < 300; ++frame) {
    SDL_Texture* steady = sprites.GetSized("center_background", 500, 500, {200, 200, 220, 255}, tinted).texture;
    ASSERT_TRUE(steady);
    if (frame == 0) kept = steady;
    EXPECT_EQ(steady, kept) << "a copy drawn every frame is made once";
    int side = 160 + frame;
    ASSERT_TRUE(sprites.GetSized("blue", side, side, white, tinted).texture);
    EXPECT_TRUE(tinted);
    sprites.EndFrame();
    // The peak over all frames is kept, since a total read only after the last frame could miss an
    // earlier excess.
    most = std::max(most, sprites.bytesHeld());
  }
  // 4 MiB of copies not drawn lately, the frame's own, and the small originals.
  EXPECT_LT(most, std::size_t{6} << 20);
  for (const platform::LogLine& line : log_.All()) ADD_FAILURE() << line.text;
}

TEST(HiddenSprites, ASpriteWhollyBehindAnOpaqueOneIsNotDecodedUntilItShows) {
  testing_support::TempDir content, data;
  fs::create_directories(content.path() / "sprites");
  fs::create_directories(content.path() / "scenes");
  WriteFilled(content.path() / "sprites" / "cover.png", 1000, 1000, 0xff204060);
  WriteFilled(content.path() / "sprites" / "hidden.png", 150, 150, 0xffff0000);
  // The damage makes decoding visible: the file's size can still be read, but an attempt to read
  // its pixels fails and leaves a warning in the log to count.
  Damage(content.path() / "sprites" / "hidden.png");
  WriteAll(content.path() / "scenes" / "cover_test.json", R"({
  "camera": { "background": [0, 0, 0, 255] },
  "objects": [
    { "name": "Cover", "position": [0, 0, 0], "sprite": { "name": "cover" } },
    { "name": "Hidden", "position": [0, 0, 5], "sprite": { "name": "hidden" } }
  ],
  "controllers": []
})");
  platform::WindowOptions window;
  window.width = 450;
  window.height = 800;
  window.vsync = false;
  std::string error;
  auto backend = platform::SdlBackend::Open(window, error);
  ASSERT_TRUE(backend) << error;
  platform::ControllerRegistry registry;
  platform::EngineOptions options;
  options.contentDir = content.path();
  options.dataDir = data.path();
  platform::Engine engine(options, *backend, registry);
  backend->Attach(engine);
  ASSERT_TRUE(engine.LoadSceneNow("cover_test", error)) << error;
  // Counts over the whole log so far, not since the last call, so the 1 expected at the end covers
  // the earlier frames too.
  auto damagedWarnings = [&] {
    int n = 0;
    for (const platform::LogLine& line : engine.log().All())
      n += line.text.find("sprite \"hidden\" could not be loaded") != std::string::npos;
    return n;
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(backend->PumpEvents());
    engine.RunFrame(1.0f / 60);
  }
  EXPECT_EQ(damagedWarnings(), 0) << "the cover hides it: its pixels were never needed";

  engine.Find("Cover")->SetActive(false);
  ASSERT_TRUE(backend->PumpEvents());
  engine.RunFrame(1.0f / 60);
  // The second frame checks the "once": a failed load that was tried and reported again each frame
  // would bring the count to 2.
  engine.RunFrame(1.0f / 60);
  EXPECT_EQ(damagedWarnings(), 1) << "shown, it is read, found damaged and reported once";
}

}  // namespace
