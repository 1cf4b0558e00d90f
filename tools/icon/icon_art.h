// The program's icon: a little television with a play sign on its screen.
#pragma once

#include <vector>

#include "ico_file.h"

namespace quorvel::icon {

const Palette& IconPalette();

// The image of `size` pixels (16, 32, 48, 128 or 256), drawn for that size; throws
// std::invalid_argument for any other size.
IconImage DrawIconImage(int size);

// The Windows icon's images: 16, 32 and 48 pixels.
std::vector<IconImage> DrawIconImages();

}  // namespace quorvel::icon
