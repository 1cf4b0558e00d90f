#include "controls/fast_png_decoder.h"

#include <libdeflate.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace quorvel::controls {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// libpng refuses a side longer than this unless its caller raises the limit.
constexpr std::uint32_t kMaxSide = 1000000;
// File gammas (× 100000) close enough to sRGB's that libpng leaves the samples alone: it
// converts only when file gamma × 2.2 is off 1 by more than 5 %. This band lies inside that.
constexpr std::uint32_t kGammaLow = 43200;
constexpr std::uint32_t kGammaHigh = 47700;
// No deflate stream expands further than this; a header claiming more is not worth allocating.
constexpr std::uint64_t kMaxInflateRatio = 1032;

enum ColourType : int { kGray = 0, kRgb = 2, kPalette = 3, kGrayAlpha = 4, kRgba = 6 };

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int depth = 0;
  int colourType = 0;
  bool interlaced = false;
  std::array<std::uint8_t, 256 * 4> palette{};  // BGRA, alpha from tRNS
  unsigned paletteSize = 0;
  bool hasKey = false;        // tRNS of a gray or RGB picture: one transparent sample value
  std::uint16_t key[3] = {};  // gray, or red, green, blue

  int Channels() const {
    switch (colourType) {
      case kRgb:
        return 3;
      case kGrayAlpha:
        return 2;
      case kRgba:
        return 4;
      default:
        return 1;
    }
  }
  int BitsPerPixel() const { return depth * Channels(); }
};

struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr Pass kWhole[1] = {{0, 0, 1, 1}};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

std::span<const Pass> Passes(const Image& image) {
  if (image.interlaced) return kAdam7;
  return kWhole;
}

std::uint32_t PassSize(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

std::uint64_t RowBytes(std::uint64_t pixels, int bitsPerPixel) {
  return (pixels * unsigned(bitsPerPixel) + 7) / 8;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint16_t BigEndian16(const std::uint8_t* p) {
  return std::uint16_t(p[0] << 8 | p[1]);
}

bool IsLetter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool ReadHeader(std::span<const std::uint8_t> data, Image& image) {
  if (data.size() != 13) return false;
  image.width = BigEndian32(&data[0]);
  image.height = BigEndian32(&data[4]);
  image.depth = data[8];
  image.colourType = data[9];
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide ||
      data[10] != 0 || data[11] != 0 || data[12] > 1)
    return false;
  image.interlaced = data[12] == 1;
  const int d = image.depth;
  switch (image.colourType) {
    case kGray:
    case kPalette:
      return d == 1 || d == 2 || d == 4 || d == 8;
    case kRgb:
    case kGrayAlpha:
    case kRgba:
      return d == 8;  // 16-bit samples are linear light to libpng: converted
    default:
      return false;
  }
}

bool ReadPalette(std::span<const std::uint8_t> data, Image& image) {
  const std::size_t entries = data.size() / 3;
  if (data.empty() || data.size() % 3 != 0 || entries > 256) return false;
  if (image.colourType == kGray || image.colourType == kGrayAlpha) return false;
  if (image.colourType != kPalette) return true;  // a suggestion for true-colour displays
  if (entries > (1u << image.depth)) return false;
  for (std::size_t i = 0; i < entries; ++i) {
    image.palette[4 * i + 0] = data[3 * i + 2];
    image.palette[4 * i + 1] = data[3 * i + 1];
    image.palette[4 * i + 2] = data[3 * i + 0];
    image.palette[4 * i + 3] = 255;
  }
  image.paletteSize = unsigned(entries);
  return true;
}

bool ReadTransparency(std::span<const std::uint8_t> data, Image& image) {
  switch (image.colourType) {
    case kPalette:
      if (data.empty() || data.size() > image.paletteSize) return false;
      for (std::size_t i = 0; i < data.size(); ++i) image.palette[4 * i + 3] = data[i];
      return true;
    case kGray:
      if (data.size() != 2) return false;
      image.key[0] = BigEndian16(&data[0]);
      image.hasKey = true;
      return image.key[0] < (1u << image.depth);
    case kRgb:
      if (data.size() != 6) return false;
      for (int i = 0; i < 3; ++i) image.key[i] = BigEndian16(&data[2 * std::size_t(i)]);
      image.hasKey = true;
      return image.key[0] < 256 && image.key[1] < 256 && image.key[2] < 256;
    default:
      return false;
  }
}

// Walks the chunks as libpng's reader does up to the end of the image data, collecting the
// header, palette, transparency and the IDAT pieces. False for anything libpng might treat
// differently from a plain reading: a bad checksum, an unknown critical chunk, a repeated or
// misplaced chunk, a gamma to convert.
bool ReadChunks(std::span<const std::uint8_t> png, Image& image,
                std::vector<std::span<const std::uint8_t>>& idat) {
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return false;
  bool haveHeader = false, havePalette = false, haveTransparency = false, haveGamma = false;
  for (std::size_t at = 8;;) {
    const std::size_t left = png.size() - at;
    // libpng stops reading at the end of the image data; what follows cannot matter.
    if (!idat.empty() && (left < 8 || std::memcmp(&png[at + 4], "IDAT", 4) != 0)) return true;
    if (left < 12) return false;
    const std::uint32_t length = BigEndian32(&png[at]);
    if (length > 0x7FFFFFFFu || left - 12 < length) return false;
    const std::uint8_t* type = &png[at + 4];
    if (!IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) || !IsLetter(type[3]))
      return false;
    if (libdeflate_crc32(0, type, std::size_t(length) + 4) != BigEndian32(type + 4 + length))
      return false;
    const std::string_view name(reinterpret_cast<const char*>(type), 4);
    const std::span<const std::uint8_t> data(type + 4, length);
    at += 12 + std::size_t(length);

    if (!haveHeader) {
      if (name != "IHDR" || !ReadHeader(data, image)) return false;
      haveHeader = true;
    } else if (name == "IDAT") {
      if (image.colourType == kPalette && !havePalette) return false;
      idat.push_back(data);
    } else if (name == "PLTE") {
      if (havePalette || haveTransparency || !ReadPalette(data, image)) return false;
      havePalette = true;
    } else if (name == "tRNS") {
      if (haveTransparency || !ReadTransparency(data, image)) return false;
      haveTransparency = true;
    } else if (name == "gAMA") {
      if (haveGamma || length != 4) return false;
      const std::uint32_t gamma = BigEndian32(data.data());
      if (gamma < kGammaLow || gamma > kGammaHigh) return false;
      haveGamma = true;
    } else if (type[0] >= 'A' && type[0] <= 'Z') {
      return false;  // IHDR again, IEND before the data, or a critical chunk nobody knows
    }
    // Other ancillary chunks (sRGB, iCCP, cHRM, pHYs, text, time...) leave 8-bit sRGB samples
    // as they are.
  }
}

std::uint8_t Paeth(int a, int b, int c) {
  const int pa = b > c ? b - c : c - b;
  const int pb = a > c ? a - c : c - a;
  const int pc0 = a + b - 2 * c;
  const int pc = pc0 < 0 ? -pc0 : pc0;
  if (pa <= pb && pa <= pc) return std::uint8_t(a);
  return std::uint8_t(pb <= pc ? b : c);
}

// Adds byte-wise without carries between the bytes.
std::uint32_t AddBytes(std::uint32_t x, std::uint32_t y) {
  return ((x & 0x7F7F7F7Fu) + (y & 0x7F7F7F7Fu)) ^ ((x ^ y) & 0x80808080u);
}

template <int Bpp>
void UnfilterRow(int filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t size) {
  switch (filter) {
    case 1:
      if constexpr (Bpp == 4) {
        std::uint32_t left = 0;
        for (std::size_t i = 0; i < size; i += 4) {
          std::uint32_t pixel;
          std::memcpy(&pixel, row + i, 4);
          left = AddBytes(pixel, left);
          std::memcpy(row + i, &left, 4);
        }
      } else {
        for (std::size_t i = Bpp; i < size; ++i) row[i] = std::uint8_t(row[i] + row[i - Bpp]);
      }
      break;
    case 2:
      if (prior == nullptr) break;
      for (std::size_t i = 0; i < size; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
      break;
    case 3:
      if (prior == nullptr) {
        for (std::size_t i = Bpp; i < size; ++i)
          row[i] = std::uint8_t(row[i] + (row[i - Bpp] >> 1));
        break;
      }
      for (std::size_t i = 0; i < Bpp && i < size; ++i)
        row[i] = std::uint8_t(row[i] + (prior[i] >> 1));
      for (std::size_t i = Bpp; i < size; ++i)
        row[i] = std::uint8_t(row[i] + ((row[i - Bpp] + prior[i]) >> 1));
      break;
    case 4:
      if (prior == nullptr) {  // above is all zero: the left byte predicts
        for (std::size_t i = Bpp; i < size; ++i) row[i] = std::uint8_t(row[i] + row[i - Bpp]);
        break;
      }
      for (std::size_t i = 0; i < Bpp && i < size; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
      for (std::size_t i = Bpp; i < size; ++i)
        row[i] = std::uint8_t(row[i] + Paeth(row[i - Bpp], prior[i], prior[i - Bpp]));
      break;
    default:
      break;
  }
}

void Unfilter(int bpp, int filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t size) {
  switch (bpp) {
    case 1:
      UnfilterRow<1>(filter, row, prior, size);
      break;
    case 2:
      UnfilterRow<2>(filter, row, prior, size);
      break;
    case 3:
      UnfilterRow<3>(filter, row, prior, size);
      break;
    default:
      UnfilterRow<4>(filter, row, prior, size);
      break;
  }
}

std::uint32_t SwapRedBlue(std::uint32_t rgba) {
  return (rgba & 0xFF00FF00u) | ((rgba >> 16) & 0xFFu) | ((rgba & 0xFFu) << 16);
}

// An RGBA row unfiltered straight into the picture as BGRA. The filters work byte by byte
// within one channel, so they give the same on swapped pixels, with the row above taken from
// the picture; None, Sub and Up then take one pass. Little-endian machines only. `out` may lie
// before `raw` in the same memory, as the picture does under its own inflated rows: each pixel
// is read before anything is written over it.
void UnfilterRgbaInto(int filter, const std::uint8_t* raw, std::uint8_t* out,
                      const std::uint8_t* prior, std::size_t pixels) {
  // Four pixels to a vector: red and blue swap within each pixel's word, and Sub's running
  // sum takes two additions of the vector shifted by whole pixels, then the pixel left of the
  // four. Each vector is loaded before its store, which reaches back over read bytes only.
  using Words = std::uint32_t __attribute__((vector_size(16)));
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  const auto load = [](const std::uint8_t* p) {
    Words v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const Words zero{};
  Words last{};  // the pixel left of these four, in all four places
  std::size_t i = 0;
  for (; i + 16 <= 4 * pixels; i += 16) {
    Words v = load(raw + i);
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    if (filter == 1) {
      v = Words(Bytes(v) + Bytes(__builtin_shufflevector(v, zero, 4, 0, 1, 2)));
      v = Words(Bytes(v) + Bytes(__builtin_shufflevector(v, zero, 4, 4, 0, 1)));
      v = Words(Bytes(v) + Bytes(last));
      last = __builtin_shufflevector(v, v, 3, 3, 3, 3);
    } else if (filter == 2 && prior != nullptr) {
      v = Words(Bytes(v) + Bytes(load(prior + i)));
    }
    std::memcpy(out + i, &v, sizeof v);
  }
  std::uint32_t left;
  std::memcpy(&left, &last, 4);
  for (; i < 4 * pixels; i += 4) {
    std::uint32_t pixel;
    std::memcpy(&pixel, raw + i, 4);
    pixel = SwapRedBlue(pixel);
    if (filter == 1) {
      pixel = left = AddBytes(pixel, left);
    } else if (filter == 2 && prior != nullptr) {
      std::uint32_t above;
      std::memcpy(&above, prior + i, 4);
      pixel = AddBytes(pixel, above);
    }
    std::memcpy(out + i, &pixel, 4);
  }
  if (filter == 3 || filter == 4) UnfilterRow<4>(filter, out, prior, 4 * pixels);
}

unsigned Sample(const std::uint8_t* row, std::size_t index, int depth) {
  if (depth == 8) return row[index];
  const std::size_t bit = index * unsigned(depth);
  const int shift = 8 - depth - int(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
}

void Put(std::uint8_t* out, unsigned blue, unsigned green, unsigned red, unsigned alpha) {
  out[0] = std::uint8_t(blue);
  out[1] = std::uint8_t(green);
  out[2] = std::uint8_t(red);
  out[3] = std::uint8_t(alpha);
}

// Writes `count` pixels of one unfiltered row as BGRA, `step` pixels apart from `out` on.
// False on a palette index past the palette.
bool ConvertRow(const Image& image, const std::uint8_t* row, std::size_t count, std::uint8_t* out,
                std::size_t step) {
  const std::size_t stride = 4 * step;
  switch (image.colourType) {
    case kRgba:
      for (std::size_t i = 0; i < count; ++i, out += stride, row += 4)
        Put(out, row[2], row[1], row[0], row[3]);
      return true;
    case kRgb:
      for (std::size_t i = 0; i < count; ++i, out += stride, row += 3) {
        const bool clear = image.hasKey && row[0] == image.key[0] && row[1] == image.key[1] &&
                           row[2] == image.key[2];
        Put(out, row[2], row[1], row[0], clear ? 0 : 255);
      }
      return true;
    case kGrayAlpha:
      for (std::size_t i = 0; i < count; ++i, out += stride, row += 2)
        Put(out, row[0], row[0], row[0], row[1]);
      return true;
    case kGray: {
      const unsigned scale = 255u / ((1u << image.depth) - 1);  // 1 bit ×255, 2 ×85, 4 ×17
      for (std::size_t i = 0; i < count; ++i, out += stride) {
        const unsigned sample = Sample(row, i, image.depth);
        const unsigned gray = sample * scale;
        Put(out, gray, gray, gray, image.hasKey && sample == image.key[0] ? 0 : 255);
      }
      return true;
    }
    default:
      for (std::size_t i = 0; i < count; ++i, out += stride) {
        const unsigned index = Sample(row, i, image.depth);
        if (index >= image.paletteSize) return false;
        std::memcpy(out, &image.palette[4 * index], 4);
      }
      return true;
  }
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

std::size_t StreamSize(std::span<const std::span<const std::uint8_t>> idat) {
  std::size_t size = 0;
  for (const auto& piece : idat) size += piece.size();
  return size;
}

// Whether the stream could inflate to `size` bytes at all; a header claiming more than any
// stream of this length can give is not worth allocating for.
bool Plausible(std::span<const std::span<const std::uint8_t>> idat, std::uint64_t size) {
  const std::size_t streamSize = StreamSize(idat);
  return streamSize >= 2 && size <= kMaxInflateRatio * streamSize + 65536 &&
         size <= std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max());
}

// The whole zlib stream inflated into exactly `size` bytes at `raw`, its checksum checked.
bool Inflate(std::span<const std::span<const std::uint8_t>> idat, std::uint8_t* raw,
             std::size_t size) {
  const std::size_t streamSize = StreamSize(idat);

  const std::uint8_t* stream = idat.front().data();
  std::unique_ptr<std::uint8_t[]> joined;
  if (idat.size() > 1) {
    joined.reset(new (std::nothrow) std::uint8_t[streamSize]);
    if (joined == nullptr) return false;
    std::size_t at = 0;
    for (const auto& piece : idat) {
      if (!piece.empty()) std::memcpy(&joined[at], piece.data(), piece.size());
      at += piece.size();
    }
    stream = joined.get();
  }
  // libpng's inflate keeps only the window the stream declares; one that declares less than
  // 32 KiB may reach further back than libpng's row-by-row inflate allows.
  if (stream[0] != 0x78) return false;

  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (decompressor == nullptr) return false;
  std::size_t used = 0;
  return libdeflate_zlib_decompress_ex(decompressor.get(), stream, streamSize, raw, size, &used,
                                       nullptr) == LIBDEFLATE_SUCCESS;
}

// libpng stops at a filter type it does not know; so does this, before taking the pixels.
bool FiltersKnown(const Image& image, const std::uint8_t* raw) {
  std::size_t at = 0;
  for (const Pass& pass : Passes(image)) {
    const std::size_t w = PassSize(image.width, pass.x0, pass.dx);
    const std::size_t h = PassSize(image.height, pass.y0, pass.dy);
    if (w == 0) continue;
    const std::size_t rowSize = 1 + std::size_t(RowBytes(w, image.BitsPerPixel()));
    for (std::size_t y = 0; y < h; ++y, at += rowSize)
      if (raw[at] > 4) return false;
  }
  return true;
}

// The common picture with transparency, RGBA without interlacing, inflated into the picture's
// own memory and unfiltered in place: no second buffer of the picture's size is touched.
std::optional<platform::PixelBuffer> DecodeRgbaInPlace(
    const Image& image, std::span<const std::span<const std::uint8_t>> idat, std::size_t rawSize) {
  platform::PixelBuffer buffer =
      platform::AllocatePixels(int(image.width), int(image.height), rawSize);
  if (buffer.pixels == nullptr) return platform::PixelBuffer{};
  if (!Inflate(idat, buffer.pixels, rawSize) || !FiltersKnown(image, buffer.pixels)) {
    platform::ReleasePixels(buffer);
    return std::nullopt;
  }
  const std::size_t stride = std::size_t(image.width) * 4;
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t* raw = buffer.pixels + y * (stride + 1);
    std::uint8_t* out = buffer.pixels + y * stride;
    UnfilterRgbaInto(raw[0], raw + 1, out, y == 0 ? nullptr : out - stride, image.width);
  }
  return buffer;
}

}  // namespace

std::optional<platform::PixelBuffer> FastDecodePng(std::span<const std::uint8_t> png) {
  Image image;
  std::vector<std::span<const std::uint8_t>> idat;
  if (!ReadChunks(png, image, idat) || idat.empty()) return std::nullopt;

  const int bitsPerPixel = image.BitsPerPixel();
  const int bpp = bitsPerPixel < 8 ? 1 : bitsPerPixel / 8;
  const std::span<const Pass> passes = Passes(image);
  std::uint64_t rawSize = 0;
  for (const Pass& pass : passes) {
    const std::uint64_t w = PassSize(image.width, pass.x0, pass.dx);
    const std::uint64_t h = PassSize(image.height, pass.y0, pass.dy);
    if (w != 0) rawSize += h * (1 + RowBytes(w, bitsPerPixel));
  }
  if (std::uint64_t{image.width} * image.height * 4 > std::numeric_limits<std::size_t>::max() / 2 ||
      !Plausible(idat, rawSize))
    return std::nullopt;

  if (image.colourType == kRgba && !image.interlaced && std::endian::native == std::endian::little)
    return DecodeRgbaInPlace(image, idat, std::size_t(rawSize));

  std::unique_ptr<std::uint8_t[]> raw(new (std::nothrow) std::uint8_t[std::size_t(rawSize)]);
  if (raw == nullptr || !Inflate(idat, raw.get(), std::size_t(rawSize)) ||
      !FiltersKnown(image, raw.get()))
    return std::nullopt;

  platform::PixelBuffer buffer = platform::AllocatePixels(int(image.width), int(image.height));
  if (buffer.pixels == nullptr) return platform::PixelBuffer{};

  std::size_t at = 0;
  const std::size_t outStride = std::size_t(image.width) * 4;
  for (const Pass& pass : passes) {
    const std::size_t w = PassSize(image.width, pass.x0, pass.dx);
    const std::size_t h = PassSize(image.height, pass.y0, pass.dy);
    if (w == 0) continue;
    const std::size_t rowBytes = std::size_t(RowBytes(w, bitsPerPixel));
    const std::uint8_t* prior = nullptr;  // each pass starts from a row of zeros
    for (std::size_t y = 0; y < h; ++y, at += 1 + rowBytes) {
      std::uint8_t* row = &raw[at + 1];
      std::uint8_t* out =
          buffer.pixels + (pass.y0 + y * pass.dy) * outStride + std::size_t(pass.x0) * 4;
      Unfilter(bpp, raw[at], row, prior, rowBytes);
      if (!ConvertRow(image, row, w, out, pass.dx)) {
        platform::ReleasePixels(buffer);
        return std::nullopt;
      }
      prior = row;
    }
  }
  return buffer;
}

}  // namespace quorvel::controls
