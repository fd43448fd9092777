#include "platform/engine/sdl/sprite_textures.h"

#include <SDL_image.h>

#include "platform/engine/engine.h"

namespace platform {

const SpriteTextures::Entry& SpriteTextures::Get(const std::string& name) {
  auto found = loaded_.find(name);
  if (found != loaded_.end()) return found->second.entry;
  Loaded& slot = loaded_[name];
  std::filesystem::path file = SpriteFile(contentDir_, name);
  slot.texture.reset(IMG_LoadTexture(&renderer_, file.c_str()));
  if (!slot.texture) {
    log_.Warning("sprite \"" + name + "\" could not be loaded from " + file.string() + " (" + IMG_GetError() +
                 "); it is not drawn. Restore the file from the repository, or run content/make_sprites");
    return slot.entry;
  }
  SDL_SetTextureBlendMode(slot.texture.get(), SDL_BLENDMODE_BLEND);
  SDL_QueryTexture(slot.texture.get(), nullptr, nullptr, &slot.entry.width, &slot.entry.height);
  slot.entry.texture = slot.texture.get();
  return slot.entry;
}

}  // namespace platform
