// A PNG decoder for the pictures whose pixels need no colour conversion, with libdeflate's
// whole-buffer inflate under our own unfiltering.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/platform.h"

namespace quorvel::controls {

// Decodes into one buffer from platform::AllocatePixels the pixels libpng's simplified reader
// gives as 8-bit BGRA: every colour type at bit depths 1 to 8, palettes, transparency chunks,
// every filter type and interlacing, when the file asks for no gamma conversion.
// Declines (nullopt) whatever it cannot prove gives libpng's own answer: 16-bit samples, a
// gamma far from sRGB's, a zlib window below 32 KiB, and every damaged or unusual file; libpng
// decides those. An empty buffer (pixels == nullptr) means no memory for the pixels.
std::optional<platform::PixelBuffer> FastDecodePng(std::span<const std::uint8_t> png);

}  // namespace quorvel::controls
