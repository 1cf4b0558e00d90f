#include "controls/pic_box.h"

#include <algorithm>
#include <memory>
#include <variant>
#include <vector>

#include "controls/control_kinds.h"
#include "controls/picture.h"

namespace quorvel::controls {
namespace {

// The splash picture of one box, decoded and composed beside the main thread from before its
// window is made until the box is created, which then takes it.
struct PreparedPicture {
  const shell::ControlEntry* entry;
  std::span<const std::uint8_t> png;
  Colour background;
  platform::PixelBuffer picture{};
  platform::WorkHandle work = nullptr;
};

std::vector<std::unique_ptr<PreparedPicture>>& Prepared() {
  static std::vector<std::unique_ptr<PreparedPicture>> prepared;
  return prepared;
}

void Prepare(void* argument) {
  auto* prepared = static_cast<PreparedPicture*>(argument);
  prepared->picture = PreparePicture(prepared->png, prepared->background);
}

Colour BackgroundOf(const PicBoxSettings& settings) {
  return settings.background.value_or(platform::ButtonFaceColour());
}

// The picture prepared for `entry`, awaited; nullptr when none was started for it.
std::unique_ptr<PreparedPicture> TakePrepared(const shell::ControlEntry* entry) {
  auto& prepared = Prepared();
  const auto found = std::find_if(prepared.begin(), prepared.end(),
                                  [entry](const auto& p) { return p->entry == entry; });
  if (found == prepared.end()) return nullptr;
  std::unique_ptr<PreparedPicture> taken = std::move(*found);
  prepared.erase(found);
  platform::AwaitWork(taken->work);
  return taken;
}

}  // namespace

void PreparePicBoxPicture(shell::ControlInstance& control) {
  const auto* settings = std::get_if<PicBoxSettings>(&control.stored->settings);
  if (settings == nullptr || settings->picture != PictureSource::SplashPicture) return;
  auto prepared = std::make_unique<PreparedPicture>(
      PreparedPicture{control.stored, platform::SplashPictureBytes(), BackgroundOf(*settings)});
  PreparedPicture* started = prepared.get();
  Prepared().push_back(std::move(prepared));
  started->work = platform::StartWork(Prepare, started);
}

void ForgetPreparedPictures() {
  for (auto& prepared : Prepared()) {
    platform::AwaitWork(prepared->work);
    platform::ReleasePixels(prepared->picture);
  }
  Prepared().clear();
}

platform::Handle CreatePicBoxControl(platform::Handle parent, shell::ControlInstance& control,
                                     ControlIdentity id, platform::ControlStyle style) {
  const auto* settings = std::get_if<PicBoxSettings>(&control.stored->settings);
  if (settings == nullptr) return nullptr;
  // Neither picture nor background changes while the box lives, so the composed picture is
  // prepared once and painting only copies it.
  if (std::unique_ptr<PreparedPicture> prepared = TakePrepared(control.stored))
    return platform::CreatePicBox(parent, id, control.stored->place, style, prepared->background,
                                  prepared->picture);
  const Colour background = BackgroundOf(*settings);
  platform::PixelBuffer picture;
  if (settings->picture == PictureSource::SplashPicture)
    picture = PreparePicture(platform::SplashPictureBytes(), background);
  return platform::CreatePicBox(parent, id, control.stored->place, style, background, picture);
}

void SetPicBoxVisible(ControlIdentity box, int visible) {
  shell::ControlInstance* control = shell::FindControl(box);
  if (control == nullptr || control->native == nullptr) return;
  control->visible = visible != 0;
  platform::SetControlVisible(control->native, control->visible);
}

}  // namespace quorvel::controls
