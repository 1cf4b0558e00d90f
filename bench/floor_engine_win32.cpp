// The engine floor for the Windows start-up: the least any program with Quorvel's window and
// web engine pays. The same window, the same standard controls (the address box and the two
// captioned buttons, under the same manifest, which the build links in) and the system's
// WebBrowser control in-place activated in a plain OLE site, all made in Quorvel's order
// (the web view at the bottom first) before the first paint. It shows no picture and ends a
// while after its first paint, as the bare floor does. floor_picture_win32.cpp builds it with
// the picture added above the web view.
#include <exdisp.h>
#include <ole2.h>

#include <windows.h>
#include <initializer_list>
// After windows.h, which it needs.
#include <commctrl.h>

namespace {

constexpr UINT_PTR kEndTimer = 1;
constexpr int kWidth = 1507, kHeight = 728;

// The smallest site the control accepts for in-place activation: one object serves as client
// site, in-place site and frame. It lives as long as the process.
class Site final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame {
 public:
  explicit Site(HWND host) : host_(host) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IOleClientSite)
      *out = static_cast<IOleClientSite*>(this);
    else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite)
      *out = static_cast<IOleInPlaceSite*>(this);
    else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
      *out = static_cast<IOleInPlaceFrame*>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    *moniker = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetContainer(IOleContainer** container) override {
    *container = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow, for the site (the host) and the frame (the top-level window)
  STDMETHODIMP GetWindow(HWND* window) override {
    *window = host_;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    *frame = this;
    *document = nullptr;
    GetClientRect(host_, position);
    *clip = *position;
    info->fMDIApp = FALSE;
    info->hwndFrame = GetAncestor(host_, GA_ROOT);
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow and IOleInPlaceFrame
  STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

 private:
  HWND host_;
};

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      FillRect(dc, &paint.rcPaint,
               reinterpret_cast<HBRUSH>(GetClassLongPtrW(window, GCLP_HBRBACKGROUND)));
      EndPaint(window, &paint);
      SetTimer(window, kEndTimer, 3000, nullptr);
      return 0;
    }
    case WM_TIMER:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

HWND Child(HWND parent, DWORD exStyle, const wchar_t* type, const wchar_t* text, DWORD style,
           RECT place, int id) {
  HWND child = CreateWindowExW(exStyle, type, text, WS_CHILD | WS_CLIPSIBLINGS | style, place.left,
                               place.top, place.right, place.bottom, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
  if (child) SendMessageW(child, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), FALSE);
  return child;
}

bool EmbedEngine(HWND host) {
  IOleObject* engine = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                              reinterpret_cast<void**>(&engine))))
    return false;
  auto* site = new Site(host);
  RECT area;
  GetClientRect(host, &area);
  return SUCCEEDED(engine->SetClientSite(site)) &&
         SUCCEEDED(engine->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, host, &area));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  if (FAILED(OleInitialize(nullptr))) return 1;

  WNDCLASSW type{};
  type.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  type.lpfnWndProc = Procedure;
  type.hInstance = instance;
  type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  type.hbrBackground = CreateSolidBrush(RGB(0, 128, 128));
  type.lpszClassName = L"QuorvelEngineFloor";
  RegisterClassW(&type);
  WNDCLASSW host = type;
  host.style = 0;
  host.lpfnWndProc = DefWindowProcW;
  host.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  host.lpszClassName = L"QuorvelEngineFloorHost";
  RegisterClassW(&host);

  HWND window = CreateWindowExW(0, type.lpszClassName, L"Quorvel解析播放",
                                WS_CAPTION | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX,
                                (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2,
                                (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2, kWidth, kHeight,
                                nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  SendMessageW(window, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), FALSE);
  // Quorvel's controls, bottom of the stack first, where Quorvel puts them.
  HWND web = Child(window, 0, host.lpszClassName, L"", WS_TABSTOP, {0, 0, 1504, 640}, 100);
  if (web == nullptr || !EmbedEngine(web)) return 1;
#ifdef QUORVEL_PICTURE_FLOOR
  if (!ShowPicture(window)) return 1;
#endif
  HWND edit = Child(window, WS_EX_CLIENTEDGE, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT,
                    {0, 640, 552, 56}, 120);
  HWND launch =
      Child(window, 0, L"BUTTON", L"TV弹发射", WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER,
            {576, 648, 192, 48}, 130);
  HWND back = Child(window, 0, L"BUTTON", L"返回机场",
                    WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER, {888, 640, 176, 56}, 140);
  if (!edit || !launch || !back) return 1;
  for (HWND child : {back, launch, edit, web}) ShowWindow(child, SW_SHOWNA);
  ShowWindow(window, show);
  UpdateWindow(window);
  SetFocus(web);  // where Quorvel puts the focus at start
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  OleUninitialize();
  return 0;
}
