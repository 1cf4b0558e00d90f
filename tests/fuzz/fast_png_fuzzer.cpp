// Any bytes to the fast PNG decoder: no crash, no leak, and either it declines (libpng then
// decides) or it gives exactly the pixels libpng decodes from the same bytes.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "controls/fast_png_decoder.h"
#include "fake_platform.h"
#include "libpng_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  fake::ResetFake();
  if (fuzz::TooLargeToHold(data, size)) return -1;

  std::optional<platform::PixelBuffer> fast = controls::FastDecodePng({data, size});
  if (fast && fast->pixels != nullptr) {
    png_uint_32 w = 0, h = 0;
    const std::vector<std::uint8_t> expected = fuzz::LibpngPixels(data, size, w, h);
    if (expected.empty() || std::uint32_t(fast->width) != w ||
        std::uint32_t(fast->height) != h ||
        std::memcmp(fast->pixels, expected.data(), expected.size()) != 0)
      std::abort();
  }
  if (fast) platform::ReleasePixels(*fast);
  if (fake::Fake().livePixelBuffers != 0) std::abort();
  return 0;
}
