// Writing one image of the icon as a PNG, for the desktop's icon theme.
#pragma once

#include <string>

#include "ico_file.h"

namespace quorvel::icon {

// Writes `image` as an 8-bit RGBA PNG at `path`, transparent pixels fully transparent.
// Returns false, with the reason in `error`, when libpng cannot write the file.
bool WriteIconPng(const std::string& path, const Palette& palette, const IconImage& image,
                  std::string& error);

}  // namespace quorvel::icon
