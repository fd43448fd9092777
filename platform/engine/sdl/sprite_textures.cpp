#include "platform/engine/sdl/sprite_textures.h"

#include <algorithm>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/sdl/png_file.h"

namespace platform {

namespace {

// Pre-scaled copies that the current frame does not draw may take this much; beyond it the
// least recently drawn go. A frame's own copies are never counted against it.
constexpr std::size_t kIdleSizedBytes = 4u << 20;
// Decoded images larger than this (the backgrounds) are let go at the end of the frame that
// scaled them: they are drawn at one size until the window changes, and reading one again costs
// a few milliseconds.
constexpr std::size_t kKeptImageBytes = 512u << 10;
// The format SDL's software renderer blits fastest, and the one its stretcher requires.
constexpr Uint32 kFormat = SDL_PIXELFORMAT_ARGB8888;

std::size_t Bytes(int width, int height) { return static_cast<std::size_t>(width) * height * 4; }

SurfaceHandle NewSurface(int w, int h) { return SurfaceHandle(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, kFormat)); }

// Scales `source` into `target`. Bilinear resampling alone turns a large reduction into a sparse
// sampling that flickers and loses thin lines; halving first, as mipmaps do, keeps every pixel
// in the average.
bool Resample(SDL_Surface& source, SDL_Surface& target) {
  if (source.w == target.w && source.h == target.h) {
    SDL_SetSurfaceBlendMode(&source, SDL_BLENDMODE_NONE);
    return SDL_BlitSurface(&source, nullptr, &target, nullptr) == 0;
  }
  SurfaceHandle current;
  SDL_Surface* from = &source;
  while (from->w >= 2 * target.w && from->h >= 2 * target.h) {
    SurfaceHandle half = NewSurface(std::max(from->w / 2, 1), std::max(from->h / 2, 1));
    if (!half || SDL_SoftStretchLinear(from, nullptr, half.get(), nullptr) != 0) return false;
    current = std::move(half);
    from = current.get();
  }
  return SDL_SoftStretchLinear(from, nullptr, &target, nullptr) == 0;
}

// Multiplies every pixel's colour by the tint, as the renderer's colour modulation would.
void ApplyTint(SDL_Surface& s, Color32 tint) {
  if (tint.r == 255 && tint.g == 255 && tint.b == 255) return;
  for (int y = 0; y < s.h; ++y) {
    auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s.pixels) + y * s.pitch);
    for (int x = 0; x < s.w; ++x) {
      Uint32 p = row[x];
      Uint32 r = ((p >> 16) & 0xff) * tint.r / 255, g = ((p >> 8) & 0xff) * tint.g / 255, b = (p & 0xff) * tint.b / 255;
      row[x] = (p & 0xff000000u) | (r << 16) | (g << 8) | b;
    }
  }
}

// Formats whose 32-bit words hold red, green and blue where ARGB8888 holds them: pixels made in
// ARGB8888 are already theirs.
bool SharesArgbLayout(Uint32 format) { return format == kFormat || format == SDL_PIXELFORMAT_RGB888; }

}  // namespace

TextureHandle SpriteTextures::MakeTexture(SDL_Surface& surface, bool opaque) {
  if (preScale_ && opaque && screenFormat_ != SDL_PIXELFORMAT_UNKNOWN && !SharesArgbLayout(screenFormat_)) {
    SurfaceHandle converted(SDL_ConvertSurfaceFormat(&surface, screenFormat_, 0));
    if (converted) {
      TextureHandle texture(
          SDL_CreateTexture(&renderer_, screenFormat_, SDL_TEXTUREACCESS_STATIC, converted->w, converted->h));
      if (texture && SDL_UpdateTexture(texture.get(), nullptr, converted->pixels, converted->pitch) == 0)
        return texture;
    }
  }
  Uint32 format = preScale_ && opaque && SharesArgbLayout(screenFormat_) ? screenFormat_ : kFormat;
  TextureHandle texture(SDL_CreateTexture(&renderer_, format, SDL_TEXTUREACCESS_STATIC, surface.w, surface.h));
  if (texture && SDL_UpdateTexture(texture.get(), nullptr, surface.pixels, surface.pitch) == 0) return texture;
  return TextureHandle(SDL_CreateTextureFromSurface(&renderer_, &surface));
}

TextureHandle SpriteTextures::MakeScaled(SDL_Surface& source, int width, int height, Color32 tint, bool opaque) {
  if (opaque && screenFormat_ != SDL_PIXELFORMAT_UNKNOWN && !SharesArgbLayout(screenFormat_)) {
    // A screen of another layout: scale in ARGB8888, then convert.
    SurfaceHandle scaled = NewSurface(width, height);
    if (!scaled || !Resample(source, *scaled)) return nullptr;
    ApplyTint(*scaled, tint);
    return MakeTexture(*scaled, opaque);
  }
  // Scaled and tinted straight into the texture's own pixels: no copy of the picture is made.
  Uint32 format = opaque && SharesArgbLayout(screenFormat_) ? screenFormat_ : kFormat;
  TextureHandle texture(SDL_CreateTexture(&renderer_, format, SDL_TEXTUREACCESS_STREAMING, width, height));
  void* pixels = nullptr;
  int pitch = 0;
  if (!texture || SDL_LockTexture(texture.get(), nullptr, &pixels, &pitch) != 0) return nullptr;
  SurfaceHandle target(SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, pitch, kFormat));
  bool made = target && Resample(source, *target);
  if (made) ApplyTint(*target, tint);
  SDL_UnlockTexture(texture.get());
  return made ? std::move(texture) : nullptr;
}

void SpriteTextures::Fail(const std::string& name, Loaded& slot, const std::string& why) {
  log_.Warning("sprite \"" + name + "\" could not be loaded from " + SpriteFile(contentDir_, name).string() + " (" +
               why + "); it is not drawn. Restore the file from the repository, or run content/make_sprites");
  slot.failed = true;
  slot.surface.reset();
  slot.texture.reset();
  slot.entry = {};
}

SpriteTextures::Loaded& SpriteTextures::Load(const std::string& name) {
  auto found = loaded_.find(name);
  if (found != loaded_.end()) return found->second;
  Loaded& slot = loaded_[name];
  if (!ReadPngSize(SpriteFile(contentDir_, name), slot.image.width, slot.image.height))
    Pixels(name, slot);  // the decoder says what is wrong with the file
  return slot;
}

SDL_Surface* SpriteTextures::Pixels(const std::string& name, Loaded& slot) {
  if (slot.surface || slot.failed) return slot.surface.get();
  PngImage png = ReadPng(SpriteFile(contentDir_, name));
  if (!png.surface) {
    Fail(name, slot, png.error);
    return nullptr;
  }
  // Read again, the file may have changed under the running game: what it holds now is drawn.
  slot.image = {png.surface->w, png.surface->h};
  slot.opaque = png.opaque;
  slot.decoded = true;
  slot.surface = std::move(png.surface);
  return slot.surface.get();
}

const SpriteTextures::Entry& SpriteTextures::OwnTexture(const std::string& name, Loaded& slot) {
  if (!slot.texture && !slot.failed) {
    SDL_Surface* pixels = Pixels(name, slot);
    if (!pixels) return slot.entry;
    slot.texture = MakeTexture(*pixels, slot.opaque);
    if (!preScale_) slot.surface.reset();
    if (!slot.texture) {
      Fail(name, slot, SDL_GetError());
      return slot.entry;
    }
    SDL_SetTextureBlendMode(slot.texture.get(), SDL_BLENDMODE_BLEND);
    slot.entry = {slot.texture.get(), slot.image.width, slot.image.height, slot.opaque};
  }
  return slot.entry;
}

const SpriteTextures::Image* SpriteTextures::Find(const std::string& name) {
  Loaded& slot = Load(name);
  return slot.failed ? nullptr : &slot.image;
}

const SpriteTextures::Entry& SpriteTextures::GetSized(const std::string& name, int width, int height, Color32 tint,
                                                      bool& tinted) {
  tinted = false;
  Loaded& original = Load(name);
  if (!preScale_ || original.failed || width <= 0 || height <= 0) return OwnTexture(name, original);
  bool ownSize = width == original.image.width && height == original.image.height;
  bool white = tint.r == 255 && tint.g == 255 && tint.b == 255;
  if (ownSize && white) return OwnTexture(name, original);
  std::uint32_t color = (std::uint32_t{tint.r} << 16) | (std::uint32_t{tint.g} << 8) | tint.b;
  auto key = std::make_tuple(name, width, height, color);
  auto found = sized_.find(key);
  if (found == sized_.end()) {
    Sized made;
    SDL_Surface* pixels = Pixels(name, original);
    if (!pixels) return original.entry;
    made.texture = MakeScaled(*pixels, width, height, tint, original.opaque);
    if (!made.texture) return OwnTexture(name, original);  // the renderer scales it after all
    SDL_SetTextureBlendMode(made.texture.get(), SDL_BLENDMODE_BLEND);
    made.entry = {made.texture.get(), width, height, original.opaque};
    made.bytes = Bytes(width, height);
    sizedBytes_ += made.bytes;
    found = sized_.emplace(key, std::move(made)).first;
  }
  found->second.lastUsed = frame_;
  tinted = true;
  return found->second.entry;
}

void SpriteTextures::EndFrame() {
  for (auto& [name, slot] : loaded_)
    if (slot.surface && Bytes(slot.image.width, slot.image.height) > kKeptImageBytes) slot.surface.reset();
  std::size_t drawnBytes = 0;
  std::vector<decltype(sized_)::iterator> idle;
  for (auto it = sized_.begin(); it != sized_.end(); ++it) {
    if (it->second.lastUsed == frame_)
      drawnBytes += it->second.bytes;
    else
      idle.push_back(it);
  }
  ++frame_;
  std::size_t idleBytes = sizedBytes_ - drawnBytes;
  if (idleBytes <= kIdleSizedBytes) return;
  std::sort(idle.begin(), idle.end(), [](auto a, auto b) { return a->second.lastUsed < b->second.lastUsed; });
  for (auto it : idle) {
    if (idleBytes <= kIdleSizedBytes) break;
    idleBytes -= it->second.bytes;
    sizedBytes_ -= it->second.bytes;
    sized_.erase(it);
  }
}

std::size_t SpriteTextures::bytesHeld() const {
  std::size_t bytes = sizedBytes_;
  for (const auto& [name, slot] : loaded_) {
    if (slot.surface) bytes += Bytes(slot.image.width, slot.image.height);
    if (slot.texture) bytes += Bytes(slot.image.width, slot.image.height);
  }
  return bytes;
}

}  // namespace platform
