// What the picture fuzzers hold the core's decoding to: libpng's simplified reader.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvel::fuzz {

// Keeps a fuzzer to pictures it can afford to hold.
inline bool TooLargeToHold(const std::uint8_t* data, std::size_t size) {
  if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
  const std::uint64_t w =
      (std::uint64_t(data[16]) << 24) | (data[17] << 16) | (data[18] << 8) | data[19];
  const std::uint64_t h =
      (std::uint64_t(data[20]) << 24) | (data[21] << 16) | (data[22] << 8) | data[23];
  return w * h > (16u << 20);
}

// libpng's 8-bit BGRA for the same bytes, or an empty vector when it gives no picture.
inline std::vector<std::uint8_t> LibpngPixels(const std::uint8_t* data, std::size_t size,
                                              png_uint_32& w, png_uint_32& h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return {};
  image.format = PNG_FORMAT_BGRA;
  w = image.width;
  h = image.height;
  if (PNG_IMAGE_SIZE(image) > (64u << 20)) {
    png_image_free(&image);
    return {};
  }
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

}  // namespace quorvel::fuzz
