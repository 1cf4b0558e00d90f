// The fast decoder against libpng's simplified reader: the same pixels for every colour type,
// bit depth, filter type and interlacing; what it declines goes to libpng, and damaged files
// give no picture.
#include <png.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "controls/fast_png_decoder.h"
#include "controls/picture.h"
#include "fixture.h"

namespace quorvel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
  std::string type;
  Bytes data;
};

enum : int { kGray = 0, kRgb = 2, kPalette = 3, kGrayAlpha = 4, kRgba = 6 };

struct ImageShape {
  const char* name;
  int colourType;
  int depth;
  std::uint32_t width = 13;  // odd sizes: partial interlace passes, padding bits in rows
  std::uint32_t height = 11;
  bool transparency = false;
  std::uint32_t gamma = 0;  // gAMA × 100000, none when 0
  int windowBits = 15;
  int idatPieces = 3;
  int badFilterRow = -1;     // a row whose filter type byte is 5
  std::uint32_t period = 0;  // rows repeat every so many, when not 0
};

void Put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

int Channels(int colourType) {
  return colourType == kRgb ? 3 : colourType == kGrayAlpha ? 2 : colourType == kRgba ? 4 : 1;
}

unsigned PaletteSize(const ImageShape& shape) {
  return shape.depth == 8 ? 200 : 1u << shape.depth;
}

// A busy picture: neighbouring samples differ, so every filter has work to do.
unsigned SampleAt(const ImageShape& shape, std::uint32_t x, std::uint32_t y, int channel) {
  if (shape.period != 0) y %= shape.period;
  std::uint32_t h = x * 73856093u ^ y * 19349663u ^ std::uint32_t(channel) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  if (shape.colourType == kPalette) return h % PaletteSize(shape);
  return h & ((1u << shape.depth) - 1);
}

std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The filtered scanlines of the picture, each row with the next filter type in turn.
Bytes Scanlines(const ImageShape& shape, bool interlaced) {
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes =
      interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                 : std::vector<Pass>{{0, 0, 1, 1}};
  const int channels = Channels(shape.colourType);
  const int bits = shape.depth * channels;
  const std::size_t bpp = bits < 8 ? 1 : std::size_t(bits / 8);
  Bytes out;
  int rowCount = 0;
  for (const Pass& pass : passes) {
    const std::uint32_t w =
        shape.width > pass.x0 ? (shape.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
    const std::uint32_t h =
        shape.height > pass.y0 ? (shape.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
    if (w == 0 || h == 0) continue;
    const std::size_t rowBytes = (std::size_t(w) * bits + 7) / 8;
    Bytes prior(rowBytes, 0);
    for (std::uint32_t y = 0; y < h; ++y, ++rowCount) {
      Bytes raw(rowBytes, 0);
      for (std::uint32_t x = 0; x < w; ++x) {
        for (int c = 0; c < channels; ++c) {
          const unsigned v = SampleAt(shape, pass.x0 + x * pass.dx, pass.y0 + y * pass.dy, c);
          const std::size_t bit = (std::size_t(x) * channels + c) * shape.depth;
          if (shape.depth == 16) {
            raw[bit / 8] = std::uint8_t(v >> 8);
            raw[bit / 8 + 1] = std::uint8_t(v);
          } else {
            raw[bit / 8] |= std::uint8_t(v << (8 - shape.depth - bit % 8));
          }
        }
      }
      const int filter = rowCount % 5;
      out.push_back(rowCount == shape.badFilterRow ? 5 : std::uint8_t(filter));
      for (std::size_t i = 0; i < rowBytes; ++i) {
        const int a = i >= bpp ? raw[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        const int predicted = filter == 1   ? a
                              : filter == 2 ? b
                              : filter == 3 ? (a + b) / 2
                              : filter == 4 ? Paeth(a, b, c)
                                            : 0;
        out.push_back(std::uint8_t(raw[i] - predicted));
      }
      prior = raw;
    }
  }
  return out;
}

Bytes Deflate(const Bytes& data, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytes::value_type*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<Chunk> Chunks(const ImageShape& shape, bool interlaced) {
  Bytes header;
  Put32(header, shape.width);
  Put32(header, shape.height);
  header.insert(header.end(), {std::uint8_t(shape.depth), std::uint8_t(shape.colourType), 0, 0,
                               std::uint8_t(interlaced)});
  std::vector<Chunk> chunks = {{"IHDR", header}};
  if (shape.gamma != 0) {
    chunks.push_back({"sRGB", {0}});
    Bytes gamma;
    Put32(gamma, shape.gamma);
    chunks.push_back({"gAMA", gamma});
  }
  chunks.push_back({"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'Q'}});
  if (shape.colourType == kPalette || shape.colourType == kRgb) {
    Bytes palette;
    for (unsigned i = 0; i < PaletteSize(shape); ++i)
      palette.insert(palette.end(),
                     {std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i * 3 + 1)});
    chunks.push_back({"PLTE", palette});  // for RGB, a suggested palette
  }
  if (shape.transparency) {
    Bytes t;
    if (shape.colourType == kPalette) {
      for (unsigned i = 0; i < PaletteSize(shape) / 2 + 1; ++i) t.push_back(std::uint8_t(i * 37));
    } else {  // the colour of the top-left pixel, so some pixels match it
      for (int c = 0; c < Channels(shape.colourType); ++c) {
        const unsigned v = SampleAt(shape, 0, 0, c);
        t.insert(t.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
      }
    }
    chunks.push_back({"tRNS", t});
  }
  const Bytes stream = Deflate(Scanlines(shape, interlaced), shape.windowBits);
  const std::size_t piece = stream.size() / std::size_t(shape.idatPieces) + 1;
  for (std::size_t at = 0; at < stream.size(); at += piece)
    chunks.push_back({"IDAT", Bytes(stream.begin() + long(at),
                                    stream.begin() + long(std::min(stream.size(), at + piece)))});
  chunks.push_back({"IEND", {}});
  return chunks;
}

Bytes Serialize(const std::vector<Chunk>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Chunk& chunk : chunks) {
    Put32(out, std::uint32_t(chunk.data.size()));
    const std::size_t from = out.size();
    out.insert(out.end(), chunk.type.begin(), chunk.type.end());
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    Put32(out, std::uint32_t(crc32(0, &out[from], uInt(out.size() - from))));
  }
  return out;
}

// libpng's simplified reader on the same bytes: 8-bit BGRA, or nothing when it fails.
std::optional<Bytes> Libpng(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_BGRA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  return pixels;
}

Bytes Pixels(const platform::PixelBuffer& buffer) {
  return {buffer.pixels, buffer.pixels + std::size_t(buffer.width) * buffer.height * 4};
}

Bytes SplashFile() {
  std::ifstream in(QUORVEL_SPLASH_FILE, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

using FastPngDecoderTest = CoreTest;

TEST_F(FastPngDecoderTest, GivesLibpngsPixelsForEveryFormatFilterAndInterlacing) {
  const ImageShape shapes[] = {
      {"gray 1", kGray, 1},
      {"gray 2", kGray, 2},
      {"gray 4", kGray, 4},
      {"gray 8", kGray, 8},
      {"gray 2, transparent key", kGray, 2, 13, 11, true},
      {"gray 8, transparent key", kGray, 8, 13, 11, true},
      {"rgb 8 with a suggested palette", kRgb, 8},
      {"rgb 8, transparent key", kRgb, 8, 13, 11, true},
      {"palette 1", kPalette, 1},
      {"palette 2", kPalette, 2},
      {"palette 4", kPalette, 4, 13, 11, true},
      {"palette 8", kPalette, 8},
      {"palette 8, partly transparent", kPalette, 8, 13, 11, true},
      {"gray and alpha 8", kGrayAlpha, 8},
      {"rgba 8", kRgba, 8},
      {"rgba 8, sRGB and its gamma", kRgba, 8, 13, 11, false, 45455},
      {"rgba 8, one IDAT", kRgba, 8, 13, 11, false, 0, 15, 1},
      {"rgba 8, one pixel", kRgba, 8, 1, 1},
      {"rgba 8, rows of whole four-pixel groups", kRgba, 8, 16, 6},
      {"gray 1, narrower than a byte and an interlace block", kGray, 1, 3, 2},
      {"rgb 8, one column", kRgb, 8, 1, 9},
  };
  for (const ImageShape& shape : shapes) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(std::string(shape.name) + (interlaced ? ", interlaced" : ""));
      const Bytes png = Serialize(Chunks(shape, interlaced));
      const std::optional<Bytes> expected = Libpng(png);
      ASSERT_TRUE(expected.has_value());
      std::optional<platform::PixelBuffer> fast = controls::FastDecodePng(png);
      ASSERT_TRUE(fast.has_value() && fast->pixels != nullptr);
      EXPECT_EQ(fast->width, int(shape.width));
      EXPECT_EQ(fast->height, int(shape.height));
      EXPECT_EQ(Pixels(*fast), *expected);
      platform::ReleasePixels(*fast);
      EXPECT_EQ(fake().livePixelBuffers, 0);
    }
  }
}

TEST_F(FastPngDecoderTest, TheSplashTakesTheFastPathWithLibpngsPixels) {
  const Bytes splash = SplashFile();
  ASSERT_FALSE(splash.empty());
  std::optional<platform::PixelBuffer> fast = controls::FastDecodePng(splash);
  ASSERT_TRUE(fast.has_value() && fast->pixels != nullptr);
  EXPECT_TRUE(Pixels(*fast) == Libpng(splash));  // not EXPECT_EQ: 4.8 MB in a failure message
  platform::ReleasePixels(*fast);
}

// Each case: what it does to a good RGBA picture, to its chunks or to its final bytes, and
// whether libpng still gives a picture. The fast decoder declines or gives libpng's pixels;
// the picture box has libpng's answer.
struct Damage {
  const char* name;
  bool picture;
  std::function<void(std::vector<Chunk>&)> onChunks;
  std::function<void(const std::vector<Chunk>&, Bytes&)> onBytes = nullptr;
};

std::size_t Find(const std::vector<Chunk>& chunks, const char* type) {
  for (std::size_t i = 0; i < chunks.size(); ++i)
    if (chunks[i].type == type) return i;
  return chunks.size();
}

void SetHeight(std::vector<Chunk>& chunks, std::uint32_t height) {
  Bytes& header = chunks[0].data;
  for (int i = 0; i < 4; ++i) header[4 + std::size_t(i)] = std::uint8_t(height >> (24 - 8 * i));
}

// Where chunk `index`'s data begins in the serialized bytes.
std::size_t DataOffset(const std::vector<Chunk>& chunks, std::size_t index) {
  std::size_t at = 8;
  for (std::size_t i = 0; i < index; ++i) at += 12 + chunks[i].data.size();
  return at + 8;
}

std::function<void(std::vector<Chunk>&)> Remade(const ImageShape& shape) {
  return [shape](std::vector<Chunk>& chunks) { chunks = Chunks(shape, false); };
}

std::function<void(const std::vector<Chunk>&, Bytes&)> FlipInData(const char* type, int at) {
  return [type, at](const std::vector<Chunk>& chunks, Bytes& bytes) {
    bytes[DataOffset(chunks, Find(chunks, type)) + std::size_t(at)] ^= 0x10;
  };
}

TEST_F(FastPngDecoderTest, DeclinedAndDamagedFilesGetLibpngsAnswer) {
  const auto keep = [](std::vector<Chunk>&) {};
  const Damage cases[] = {
      // Converted by libpng, or beyond what the fast decoder reads.
      {"16-bit gray", true, Remade({"", kGray, 16})},
      {"16-bit rgba", true, Remade({"", kRgba, 16})},
      {"16-bit rgb, transparent key", true, Remade({"", kRgb, 16, 13, 11, true})},
      {"linear gamma", true, Remade({"", kRgba, 8, 13, 11, false, 100000})},
      {"a 512-byte zlib window", true, Remade({"", kRgba, 8, 13, 11, false, 0, 9})},
      {"a palette index past the palette", true,
       [](std::vector<Chunk>& chunks) {
         chunks = Chunks({"", kPalette, 8}, false);
         chunks[Find(chunks, "PLTE")].data.resize(3 * 100);
       }},
      // Damaged, and libpng still decodes them.
      {"the end cut off after the image data", true,
       [](std::vector<Chunk>& chunks) { chunks.pop_back(); }},
      {"a bad checksum on a text chunk", true, keep, FlipInData("tEXt", 0)},
      {"more rows than the header says", true,
       [](std::vector<Chunk>& chunks) { SetHeight(chunks, 10); }},
      // Damaged beyond libpng.
      {"cut off inside the image data", false, keep,
       [](const std::vector<Chunk>&, Bytes& bytes) { bytes.resize(bytes.size() - 40); }},
      {"a bad checksum on the image data", false, keep, FlipInData("IDAT", 5)},
      {"a bad checksum on the header", false, keep, FlipInData("IHDR", 3)},
      {"an invalid deflate block type", false,
       [](std::vector<Chunk>& chunks) { chunks[Find(chunks, "IDAT")].data[2] |= 0x07; }},
      {"a wrong zlib checksum", false,
       [](std::vector<Chunk>& chunks) { chunks[Find(chunks, "IEND") - 1].data.back() ^= 1; }},
      {"a zlib stream asking for a dictionary", false,
       [](std::vector<Chunk>& chunks) { chunks[Find(chunks, "IDAT")].data[1] = 0x20; }},
      {"a stream reaching past the 512-byte window it declares", false,
       [](std::vector<Chunk>& chunks) {
         // Each tenth row repeats 530 bytes back; the header then claims a 512-byte window.
         chunks = Chunks({"", kRgba, 8, 13, 30, false, 0, 15, 1, -1, 10}, false);
         chunks[Find(chunks, "IDAT")].data[0] = 0x18;
         chunks[Find(chunks, "IDAT")].data[1] = 0x19;
       }},
      {"fewer rows than the header says", false,
       [](std::vector<Chunk>& chunks) { SetHeight(chunks, 12); }},
      {"a zero width", false, [](std::vector<Chunk>& chunks) { chunks[0].data[3] = 0; }},
      {"a header of the wrong length", false,
       [](std::vector<Chunk>& chunks) { chunks[0].data.push_back(0); }},
      {"an unknown filter type", false, Remade({"", kRgba, 8, 13, 11, false, 0, 15, 3, 4})},
      {"no image data", false,
       [](std::vector<Chunk>& chunks) {
         std::erase_if(chunks, [](const Chunk& c) { return c.type == "IDAT"; });
       }},
      {"a palette picture without its palette", false,
       [](std::vector<Chunk>& chunks) {
         chunks = Chunks({"", kPalette, 4}, false);
         chunks.erase(chunks.begin() + long(Find(chunks, "PLTE")));
       }},
      {"an unknown critical chunk", false,
       [](std::vector<Chunk>& chunks) {
         chunks.insert(chunks.begin() + 1, {"QUUX", {1}});
       }},
  };
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.name);
    std::vector<Chunk> chunks = Chunks({"", kRgba, 8}, false);
    damage.onChunks(chunks);
    Bytes png = Serialize(chunks);
    if (damage.onBytes) damage.onBytes(chunks, png);
    const std::optional<Bytes> expected = Libpng(png);
    EXPECT_EQ(expected.has_value(), damage.picture);

    std::optional<platform::PixelBuffer> fast = controls::FastDecodePng(png);
    if (fast) {
      EXPECT_TRUE(expected && Pixels(*fast) == *expected);
      platform::ReleasePixels(*fast);
    }
    platform::PixelBuffer picture = controls::DecodePicture(png);
    if (expected) {
      ASSERT_NE(picture.pixels, nullptr);
      EXPECT_EQ(Pixels(picture), *expected);
    } else {
      EXPECT_EQ(picture.pixels, nullptr);
    }
    platform::ReleasePixels(picture);
    EXPECT_EQ(fake().livePixelBuffers, 0);
  }
}

}  // namespace
}  // namespace quorvel::test
