// Any bytes as the splash picture: no crash, no leak, and either no picture or exactly the
// pixels libpng itself decodes, composed opaque.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "controls/picture.h"
#include "fake_platform.h"
#include "libpng_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  fake::ResetFake();
  if (fuzz::TooLargeToHold(data, size)) return -1;

  const Colour background{12, 34, 56};
  platform::PixelBuffer picture = controls::DecodePicture({data, size});
  png_uint_32 w = 0, h = 0;
  const std::vector<std::uint8_t> expected = fuzz::LibpngPixels(data, size, w, h);
  if (picture.pixels != nullptr) {
    if (expected.empty() || std::uint32_t(picture.width) != w ||
        std::uint32_t(picture.height) != h ||
        std::memcmp(picture.pixels, expected.data(), expected.size()) != 0)
      std::abort();
    controls::ComposeOverBackground(picture, background);
    for (std::size_t i = 0; i < expected.size(); i += 4) {
      if (picture.pixels[i + 3] != 255) std::abort();
      if (expected[i + 3] == 255 && std::memcmp(picture.pixels + i, &expected[i], 4) != 0)
        std::abort();
      if (expected[i + 3] == 0 &&
          (picture.pixels[i] != background.blue || picture.pixels[i + 1] != background.green ||
           picture.pixels[i + 2] != background.red))
        std::abort();
    }
  }
  platform::ReleasePixels(picture);
  if (fake::Fake().livePixelBuffers != 0) std::abort();
  return 0;
}
