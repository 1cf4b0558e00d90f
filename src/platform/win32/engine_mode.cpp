// The web engine's document mode. Left alone, the WebBrowser control shows every page that does
// not ask otherwise in an old compatibility mode without HTML5 video. Per-user FeatureControl
// values named after the program file ask for the newest mode instead; they need no
// administrator and apply to this program file only.
#include <string>

#include "platform/win32/common.h"

namespace quorvel::win32 {
namespace {

constexpr wchar_t kFeatureControl[] =
    L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\";

struct Feature {
  const wchar_t* name;
  DWORD value;
};

// The newest document mode, whatever a page's doctype says; GPU rendering for video.
constexpr Feature kFeatures[] = {
    {L"FEATURE_BROWSER_EMULATION", 11001},
    {L"FEATURE_GPU_RENDERING", 1},
};

// Creates the value only where it is absent: one the user set, of whatever type, stays.
void SetUnlessPresent(const Feature& feature, const std::wstring& program) {
  RegistryKey key;
  const std::wstring path = std::wstring(kFeatureControl) + feature.name;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(),
                      nullptr) != ERROR_SUCCESS)
    return;  // a registry we may not write: the engine keeps its default mode
  const LSTATUS present =
      RegQueryValueExW(key.get(), program.c_str(), nullptr, nullptr, nullptr, nullptr);
  if (present != ERROR_FILE_NOT_FOUND) return;
  RegSetValueExW(key.get(), program.c_str(), 0, REG_DWORD,
                 reinterpret_cast<const BYTE*>(&feature.value), sizeof feature.value);
}

}  // namespace

void RequestNewestEngineMode() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::wstring path = ModulePath();
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::wstring program = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (program.empty()) return;
  for (const Feature& feature : kFeatures) SetUnlessPresent(feature, program);
}

}  // namespace quorvel::win32
