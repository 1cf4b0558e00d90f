#include "png_file.h"

#include <png.h>

#include <cstdint>
#include <vector>

namespace quorvel::icon {

bool WriteIconPng(const std::string& path, const Palette& palette, const IconImage& image,
                  std::string& error) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(image.pixels.size() * 4);
  for (std::uint8_t p : image.pixels) {
    if (p == IconImage::kTransparent) {
      rgba.insert(rgba.end(), {0, 0, 0, 0});
    } else {
      const PaletteColor& c = palette.at(p);
      rgba.insert(rgba.end(), {c.r, c.g, c.b, 255});
    }
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.size);
  png.height = static_cast<png_uint_32>(image.size);
  png.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr) == 0) {
    error = png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

}  // namespace quorvel::icon
