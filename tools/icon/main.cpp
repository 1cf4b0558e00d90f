// icon-generator OUTPUT.ico              writes the program's Windows icon (16, 32, 48 px)
// icon-generator --png SIZE OUTPUT.png   writes the image of SIZE pixels for the desktop
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "icon_art.h"
#include "png_file.h"

namespace {

using namespace quorvel::icon;

int WriteIco(const char* self, const char* path) {
  std::vector<std::uint8_t> ico = EncodeIco(IconPalette(), DrawIconImages());
  std::FILE* f = std::fopen(path, "wb");
  bool ok = f != nullptr && std::fwrite(ico.data(), 1, ico.size(), f) == ico.size();
  if (f != nullptr) ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", self, path, std::strerror(errno));
    std::remove(path);
    return 1;
  }
  return 0;
}

int WritePng(const char* self, const char* size_text, const char* path) {
  std::size_t used = 0;
  int size = std::stoi(size_text, &used);
  if (used != std::strlen(size_text)) throw std::invalid_argument("icon: bad size");
  std::string error;
  if (!WriteIconPng(path, IconPalette(), DrawIconImage(size), error)) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", self, path, error.c_str());
    std::remove(path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2) return WriteIco(argv[0], argv[1]);
    if (argc == 4 && std::strcmp(argv[1], "--png") == 0) return WritePng(argv[0], argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s OUTPUT.ico\n       %s --png SIZE OUTPUT.png\n", argv[0], argv[0]);
  return 2;
}
