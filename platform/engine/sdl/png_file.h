#pragma once
// ReadPng / WritePng: PNG files to and from SDL surfaces with libpng alone. The window reads
// every sprite this way, straight into the pixel format it blits from (one pass, no converted
// copy), and notes whether the image has any transparency, so an opaque one is copied, not blended.

#include <filesystem>
#include <string>

#include "platform/engine/sdl/sdl_handles.h"

namespace platform {

struct PngImage {
  SurfaceHandle surface;  // SDL_PIXELFORMAT_ARGB8888; empty when the file could not be read
  bool opaque = false;    // every pixel fully opaque
  std::string error;      // why the file could not be read
};

PngImage ReadPng(const std::filesystem::path& file);

// The image's size from the file's header alone, without decoding it. False when the file is
// no PNG the game can draw.
bool ReadPngSize(const std::filesystem::path& file, int& width, int& height);

// Writes the surface (any 32-bit format SDL knows) as an 8-bit RGBA PNG, by a new file renamed
// over the old one. Returns false with `error` set when it cannot.
bool WritePng(SDL_Surface& surface, const std::filesystem::path& file, std::string& error);

}  // namespace platform
