#include "platform/engine/sdl/png_file.h"

#include <png.h>

#include <cstdio>
#include <memory>

#include "platform/prefs/data_folder.h"

namespace platform {

namespace {

// Every sprite and icon is at most a few thousand pixels a side; anything larger is no image of ours.
constexpr png_uint_32 kLargestSide = 8192;

struct ImageCleanup {
  void operator()(png_image* image) const { png_image_free(image); }
};

bool AllOpaque(const SDL_Surface& s) {
  for (int y = 0; y < s.h; ++y) {
    auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s.pixels) + y * s.pitch);
    for (int x = 0; x < s.w; ++x)
      if ((row[x] >> 24) != 0xff) return false;
  }
  return true;
}

// Reads the header; false with `error` set when the file is no PNG of a size the game draws.
bool BeginRead(png_image& image, const std::filesystem::path& file, std::string& error) {
  if (!png_image_begin_read_from_file(&image, file.c_str())) {
    error = image.message[0] ? image.message : "not a PNG file";
    return false;
  }
  if (image.width == 0 || image.height == 0 || image.width > kLargestSide || image.height > kLargestSide) {
    error = "an image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
            " pixels is outside what the game draws";
    return false;
  }
  return true;
}

}  // namespace

bool ReadPngSize(const std::filesystem::path& file, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::unique_ptr<png_image, ImageCleanup> cleanup(&image);
  std::string error;
  if (!BeginRead(image, file, error)) return false;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return true;
}

PngImage ReadPng(const std::filesystem::path& file) {
  PngImage result;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::unique_ptr<png_image, ImageCleanup> cleanup(&image);
  if (!BeginRead(image, file, result.error)) return result;
  // B, G, R, A in memory is SDL's ARGB8888 on a little-endian machine, and ARGB as a 32-bit word
  // on any: the order the window's blitter and its stretcher work in.
  image.format = SDL_BYTEORDER == SDL_LIL_ENDIAN ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
  SurfaceHandle surface(SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(image.width), static_cast<int>(image.height),
                                                       32, SDL_PIXELFORMAT_ARGB8888));
  if (!surface) {
    result.error = std::string("no memory for the image (") + SDL_GetError() + ")";
    return result;
  }
  if (!png_image_finish_read(&image, nullptr, surface->pixels, surface->pitch, nullptr)) {
    result.error = image.message[0] ? image.message : "the image data is damaged";
    return result;
  }
  result.opaque = (image.format & PNG_FORMAT_FLAG_ALPHA) == 0 || AllOpaque(*surface);
  result.surface = std::move(surface);
  return result;
}

bool WritePng(SDL_Surface& surface, const std::filesystem::path& file, std::string& error) {
  SurfaceHandle rgba(SDL_ConvertSurfaceFormat(&surface, SDL_PIXELFORMAT_RGBA32, 0));
  if (!rgba) {
    error = std::string("the picture could not be converted (") + SDL_GetError() + ")";
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(rgba->w);
  image.height = static_cast<png_uint_32>(rgba->h);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, rgba->pixels, rgba->pitch, nullptr)) {
    error = image.message[0] ? image.message : "the picture could not be encoded";
    png_image_free(&image);
    return false;
  }
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba->pixels, rgba->pitch, nullptr)) {
    error = image.message[0] ? image.message : "the picture could not be encoded";
    png_image_free(&image);
    return false;
  }
  bytes.resize(size);
  try {
    WriteFileAtomically(file, bytes);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace platform
