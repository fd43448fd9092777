#include "platform/engine/sdl/sprite_textures.h"

#include <SDL_image.h>

#include <algorithm>

#include "platform/engine/engine.h"

namespace platform {

namespace {

constexpr std::size_t kSizedLimit = 256;
constexpr std::uint64_t kKeepFrames = 120;
// The format SDL's software renderer blits fastest, and the one its stretcher requires.
constexpr Uint32 kFormat = SDL_PIXELFORMAT_ARGB8888;

bool AllOpaque(SDL_Surface& s) {
  if (SDL_LockSurface(&s) != 0) return false;
  bool opaque = true;
  for (int y = 0; y < s.h && opaque; ++y) {
    auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s.pixels) + y * s.pitch);
    for (int x = 0; x < s.w && opaque; ++x) opaque = (row[x] >> 24) == 0xff;
  }
  SDL_UnlockSurface(&s);
  return opaque;
}

SurfaceHandle NewSurface(int w, int h) { return SurfaceHandle(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, kFormat)); }

// Bilinear resampling alone turns a large reduction into a sparse sampling that flickers and
// loses thin lines; halving first, as mipmaps do, keeps every pixel in the average.
SurfaceHandle Resample(SDL_Surface& source, int w, int h) {
  SurfaceHandle current;
  SDL_Surface* from = &source;
  while (from->w >= 2 * w && from->h >= 2 * h) {
    SurfaceHandle half = NewSurface(std::max(from->w / 2, 1), std::max(from->h / 2, 1));
    if (!half || SDL_SoftStretchLinear(from, nullptr, half.get(), nullptr) != 0) return nullptr;
    current = std::move(half);
    from = current.get();
  }
  SurfaceHandle out = NewSurface(w, h);
  if (!out || SDL_SoftStretchLinear(from, nullptr, out.get(), nullptr) != 0) return nullptr;
  return out;
}

// Multiplies every pixel's colour by the tint, as the renderer's colour modulation would.
void ApplyTint(SDL_Surface& s, Color32 tint) {
  if (tint.r == 255 && tint.g == 255 && tint.b == 255) return;
  if (SDL_LockSurface(&s) != 0) return;
  for (int y = 0; y < s.h; ++y) {
    auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s.pixels) + y * s.pitch);
    for (int x = 0; x < s.w; ++x) {
      Uint32 p = row[x];
      Uint32 r = ((p >> 16) & 0xff) * tint.r / 255, g = ((p >> 8) & 0xff) * tint.g / 255, b = (p & 0xff) * tint.b / 255;
      row[x] = (p & 0xff000000u) | (r << 16) | (g << 8) | b;
    }
  }
  SDL_UnlockSurface(&s);
}

}  // namespace

TextureHandle SpriteTextures::MakeTexture(SDL_Surface& surface, bool opaque) {
  if (preScale_ && opaque && screenFormat_ != SDL_PIXELFORMAT_UNKNOWN && screenFormat_ != kFormat) {
    SurfaceHandle converted(SDL_ConvertSurfaceFormat(&surface, screenFormat_, 0));
    if (converted) {
      TextureHandle texture(
          SDL_CreateTexture(&renderer_, screenFormat_, SDL_TEXTUREACCESS_STATIC, converted->w, converted->h));
      if (texture && SDL_UpdateTexture(texture.get(), nullptr, converted->pixels, converted->pitch) == 0)
        return texture;
    }
  }
  return TextureHandle(SDL_CreateTextureFromSurface(&renderer_, &surface));
}

SpriteTextures::Loaded& SpriteTextures::Load(const std::string& name) {
  auto found = loaded_.find(name);
  if (found != loaded_.end()) return found->second;
  Loaded& slot = loaded_[name];
  std::filesystem::path file = SpriteFile(contentDir_, name);
  SurfaceHandle image(IMG_Load(file.c_str()));
  if (image) slot.surface.reset(SDL_ConvertSurfaceFormat(image.get(), kFormat, 0));
  bool opaque = slot.surface && AllOpaque(*slot.surface);
  if (slot.surface) slot.texture = MakeTexture(*slot.surface, opaque);
  if (!slot.texture) {
    log_.Warning("sprite \"" + name + "\" could not be loaded from " + file.string() + " (" + IMG_GetError() +
                 "); it is not drawn. Restore the file from the repository, or run content/make_sprites");
    slot.surface.reset();
    return slot;
  }
  slot.entry = {slot.texture.get(), slot.surface->w, slot.surface->h, opaque};
  SDL_SetTextureBlendMode(slot.texture.get(), SDL_BLENDMODE_BLEND);
  if (!preScale_) slot.surface.reset();
  return slot;
}

const SpriteTextures::Entry& SpriteTextures::Get(const std::string& name) { return Load(name).entry; }

const SpriteTextures::Entry& SpriteTextures::GetSized(const std::string& name, int width, int height, Color32 tint,
                                                      bool& tinted) {
  tinted = false;
  Loaded& original = Load(name);
  if (!preScale_ || !original.surface || width <= 0 || height <= 0) return original.entry;
  bool ownSize = width == original.entry.width && height == original.entry.height;
  bool white = tint.r == 255 && tint.g == 255 && tint.b == 255;
  if (ownSize && white) return original.entry;
  std::uint32_t color = (std::uint32_t{tint.r} << 16) | (std::uint32_t{tint.g} << 8) | tint.b;
  auto key = std::make_tuple(name, width, height, color);
  auto found = sized_.find(key);
  if (found == sized_.end()) {
    Sized made;
    SurfaceHandle scaled = ownSize ? SurfaceHandle(SDL_DuplicateSurface(original.surface.get()))
                                   : Resample(*original.surface, width, height);
    if (scaled) {
      ApplyTint(*scaled, tint);
      made.texture = MakeTexture(*scaled, original.entry.opaque);
    }
    if (!made.texture) return original.entry;  // the renderer scales it after all
    SDL_SetTextureBlendMode(made.texture.get(), SDL_BLENDMODE_BLEND);
    made.entry = {made.texture.get(), width, height, original.entry.opaque};
    found = sized_.emplace(key, std::move(made)).first;
  }
  found->second.lastUsed = frame_;
  tinted = true;
  return found->second.entry;
}

void SpriteTextures::EndFrame() {
  ++frame_;
  if (sized_.size() <= kSizedLimit) return;
  for (auto it = sized_.begin(); it != sized_.end();) {
    if (frame_ - it->second.lastUsed > kKeepFrames)
      it = sized_.erase(it);
    else
      ++it;
  }
}

}  // namespace platform
