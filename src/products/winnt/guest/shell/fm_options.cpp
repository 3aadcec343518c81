#include "products/winnt/guest/shell/fm_options.h"

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_xml_model.h"

namespace {

// Choice value ids of the configuration's name list.
constexpr int kFmHotkeySystem = 26;
constexpr int kFmIconsLocalAndHost = 29;
constexpr int kFmIconsLocal = 30;

struct FmSwitch {
  int attribute;
  bool fallback;
  LONG bit;
};

constexpr FmSwitch kConfirmation[] = {
    {161, true, 1}, {162, false, 2}, {163, true, 4},
    {164, true, 8}, {165, true, 16}, {166, false, 32},
};
constexpr FmSwitch kTransfer[] = {
    {154, false, 1}, {155, false, 2},   {156, true, 4},    {157, true, 32},
    {158, true, 64}, {159, false, 128}, {160, false, 256},
};
constexpr FmSwitch kLayout[] = {{149, true, 1}, {150, true, 2}};
constexpr FmSwitch kSaveSessionPaths = {151, true, 0};

template <std::size_t N>
LONG Bits(const FmSwitch (&switches)[N], const std::function<bool(int, bool)>& flag) {
  LONG bits = 0;
  for (const FmSwitch& s : switches) {
    if (flag(s.attribute, s.fallback)) bits |= s.bit;
  }
  return bits;
}

}  // namespace

FileManagerOptionBits FileManagerOptionsFrom(const std::function<bool(int, bool)>& flag,
                                             int hotKeyMode, int iconsMode) {
  FileManagerOptionBits bits;
  bits.confirmationFlags = Bits(kConfirmation, flag);
  bits.transferFlags = Bits(kTransfer, flag);
  bits.layoutFlags = Bits(kLayout, flag);
  bits.saveSessionPaths = flag(kSaveSessionPaths.attribute, kSaveSessionPaths.fallback);
  bits.keyboardShortcuts = hotKeyMode == kFmHotkeySystem ? 0 : 1;
  bits.iconsMode = iconsMode == kFmIconsLocalAndHost ? 1 : iconsMode == kFmIconsLocal ? 2 : 3;
  return bits;
}

FileManagerOptionBits FileManagerOptionsFromConfig(KxXmlConfigKovraGuest& config) {
  const std::int32_t path[] = {kKxGuestTagConfiguration, kKxGuestTagFm};
  const KxXmlTagInstance* fm = config.SelectPath(path, 2);
  const auto flag = [fm](int attribute, bool fallback) {
    const KxXmlAttributeNumber* value = fm ? fm->FindNumberAttribute(attribute) : nullptr;
    return value ? value->GetValue() != 0 : fallback;
  };
  return FileManagerOptionsFrom(flag, config.GetFmHotKeyMode(), config.GetFmIconsMode());
}
