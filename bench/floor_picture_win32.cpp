// The picture floor for the Windows start-up: the engine floor plus the splash picture the
// toolkit's own way. The picture is built in as Quorvel's is, decoded with WIC into a DIB
// section of the part Quorvel's picture box shows, and drawn by a static control where the box
// is. The same picture in the same window, with the same engine, nothing else.
#include <wincodec.h>
#include <windows.h>

#include <algorithm>

namespace {
bool ShowPicture(HWND window);
}  // namespace

#define QUORVEL_PICTURE_FLOOR
#include "floor_engine_win32.cpp"

namespace {

template <class Interface>
struct Owned {
  Interface* p = nullptr;
  ~Owned() {
    if (p != nullptr) p->Release();
  }
  Interface** operator&() { return &p; }
  Interface* operator->() const { return p; }
};

constexpr int kBoxWidth = 1504, kBoxHeight = 632;  // Quorvel's picture box

HBITMAP DecodeSplash() {
  HRSRC found = FindResourceW(nullptr, L"SplashPicture", MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
  auto* bytes = loaded != nullptr ? static_cast<BYTE*>(LockResource(loaded)) : nullptr;
  if (bytes == nullptr) return nullptr;
  Owned<IWICImagingFactory> factory;
  Owned<IWICStream> stream;
  Owned<IWICBitmapDecoder> decoder;
  Owned<IWICBitmapFrameDecode> frame;
  Owned<IWICFormatConverter> converter;
  UINT width = 0, height = 0;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) ||
      FAILED(factory->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(bytes, SizeofResource(nullptr, found))) ||
      FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                              &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                                   nullptr, 0, WICBitmapPaletteTypeCustom)) ||
      FAILED(converter->GetSize(&width, &height)))
    return nullptr;
  // A static control draws its bitmap stretched to its own size: the bitmap is the box's part.
  width = std::min<UINT>(width, kBoxWidth);
  height = std::min<UINT>(height, kBoxHeight);
  const WICRect part{0, 0, INT(width), INT(height)};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = LONG(width);
  info.bmiHeader.biHeight = -LONG(height);  // top-down, as WIC writes rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return nullptr;
  if (FAILED(converter->CopyPixels(&part, width * 4, width * 4 * height,
                                   static_cast<BYTE*>(bits)))) {
    DeleteObject(bitmap);
    return nullptr;
  }
  return bitmap;
}

bool ShowPicture(HWND window) {
  HBITMAP bitmap = DecodeSplash();
  if (bitmap == nullptr) return false;
  HWND box = Child(window, 0, L"STATIC", L"", SS_BITMAP | WS_VISIBLE,
                   {0, 0, kBoxWidth, kBoxHeight}, 110);
  if (box == nullptr) return false;
  // The control takes the bitmap's size; it goes above the web view (a child made later goes
  // below the ones made before it).
  SendMessageW(box, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return true;
}

}  // namespace
