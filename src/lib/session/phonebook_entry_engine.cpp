#include "lib/session/phonebook_entry_engine.h"

namespace {

const KxXmlAttributeNumber* NumberAttribute(const KxXmlConfigPhbook* document,
                                            std::int32_t attribute) {
  const KxXmlTagInstance* element = document->Element(kx_pb::ElementOf(attribute));
  return element ? element->FindNumberAttribute(attribute) : nullptr;
}

}  // namespace

KxEnginePhonebookEntry::KxEnginePhonebookEntry() { CreateDefault(); }

#define PGR_PB_DEFINE_TEXT(Name, attribute)                                        \
  const KxString* KxEnginePhonebookEntry::Get##Name() const {                      \
    return KxPbGetText(this, attribute);                                           \
  }                                                                                \
  void KxEnginePhonebookEntry::Set##Name(const KxString& text) {                   \
    KxPbSetText(this, attribute, text);                                            \
  }
PGR_PB_TEXT_ACCESSORS(PGR_PB_DEFINE_TEXT)
#undef PGR_PB_DEFINE_TEXT

#define PGR_PB_DEFINE_NUMBER(Name, attribute, fallback, low, high)                 \
  std::int32_t KxEnginePhonebookEntry::Get##Name() const {                         \
    return KxPbGetNumber(this, attribute, fallback);                               \
  }                                                                                \
  void KxEnginePhonebookEntry::Set##Name(std::int32_t value) {                     \
    if (value < (low) || value > (high)) return;                                   \
    KxPbSetNumber(this, attribute, value);                                         \
  }
PGR_PB_NUMBER_ACCESSORS(PGR_PB_DEFINE_NUMBER)
#undef PGR_PB_DEFINE_NUMBER

#define PGR_PB_DEFINE_FLAG(Name, attribute)                                        \
  bool KxEnginePhonebookEntry::Get##Name() const {                                 \
    return KxPbGetNumber(this, attribute, 0) != 0;                                 \
  }                                                                                \
  void KxEnginePhonebookEntry::Set##Name(std::uint8_t value) {                     \
    KxPbSetNumber(this, attribute, value);                                         \
  }
PGR_PB_FLAG_ACCESSORS(PGR_PB_DEFINE_FLAG)
#undef PGR_PB_DEFINE_FLAG

#define PGR_PB_DEFINE_CHOICE(Name, attribute, unset)                               \
  std::int32_t KxEnginePhonebookEntry::Get##Name() const {                         \
    const KxXmlAttributeNumber* value = NumberAttribute(this, attribute);          \
    if (!value) return -1;                                                         \
    if (!value->IsSet() && (unset) != 0) return unset;                             \
    return value->GetEnumValueId();                                                \
  }                                                                                \
  void KxEnginePhonebookEntry::Set##Name(std::int32_t valueId) {                   \
    KxPbSetChoice(this, attribute, valueId);                                       \
  }
PGR_PB_CHOICE_ACCESSORS(PGR_PB_DEFINE_CHOICE)
#undef PGR_PB_DEFINE_CHOICE

KxString KxEnginePhonebookEntry::GetNimbaraNameType() const {
  const KxString* text = KxPbGetText(this, kx_pb::kNimbaraNameType);
  return text ? KxString(*text) : KxString();
}

bool KxEnginePhonebookEntry::GetRemoteControlArea(std::uint16_t& method, std::int32_t& left,
                                                  std::int32_t& top, std::int32_t& right,
                                                  std::int32_t& bottom,
                                                  std::int32_t& monitor) const {
  method = 0;
  left = top = 0;
  right = bottom = 32767;
  monitor = 0;
  if (!KxPbHasAttribute(this, kx_pb::kRcAreaMethod)) return false;
  method = static_cast<std::uint16_t>(KxPbGetNumber(this, kx_pb::kRcAreaMethod, 0));
  const auto take = [this](std::int32_t attribute, std::int32_t& value) {
    if (KxPbHasAttribute(this, attribute)) value = KxPbGetNumber(this, attribute, value);
  };
  take(kx_pb::kRcAreaLeft, left);
  take(kx_pb::kRcAreaTop, top);
  take(kx_pb::kRcAreaRight, right);
  take(kx_pb::kRcAreaBottom, bottom);
  take(kx_pb::kRcAreaMonitor, monitor);
  return true;
}

std::int32_t KxEnginePhonebookEntry::SetRemoteControlArea(std::int32_t method, std::int32_t left,
                                                          std::int32_t top, std::int32_t right,
                                                          std::int32_t bottom,
                                                          std::int32_t monitor) {
  if (method < 0 || method > 2) return -1;
  KxPbSetNumber(this, kx_pb::kRcAreaMethod, method);
  KxPbSetNumber(this, kx_pb::kRcAreaLeft, left);
  KxPbSetNumber(this, kx_pb::kRcAreaTop, top);
  KxPbSetNumber(this, kx_pb::kRcAreaRight, right);
  KxPbSetNumber(this, kx_pb::kRcAreaBottom, bottom);
  KxPbSetNumber(this, kx_pb::kRcAreaMonitor, monitor);
  return 0;
}

KxEnginePhonebookEntry::KxEnginePhonebookEntry(const KxEnginePhonebookEntry& source)
    : KxEnginePhonebookEntry() {
  // Texts only where the source has one, in this order.
  const auto text = [this](const KxString* value, void (KxEnginePhonebookEntry::*set)(const KxString&)) {
    if (value) (this->*set)(*value);
  };
  text(source.GetAddress(), &KxEnginePhonebookEntry::SetAddress);
  text(source.GetDescription(), &KxEnginePhonebookEntry::SetDescription);
  text(source.GetHostName(), &KxEnginePhonebookEntry::SetHostName);
  text(source.GetComment(), &KxEnginePhonebookEntry::SetComment);
  text(source.GetWakeOnLanStation(), &KxEnginePhonebookEntry::SetWakeOnLanStation);
  text(source.GetUsername(), &KxEnginePhonebookEntry::SetUsername);
  text(source.GetGwUsername(), &KxEnginePhonebookEntry::SetGwUsername);
  text(source.GetPassword(), &KxEnginePhonebookEntry::SetPassword);
  text(source.GetProtectPassword(), &KxEnginePhonebookEntry::SetProtectPassword);
  text(source.GetGwPassword(), &KxEnginePhonebookEntry::SetGwPassword);
  text(source.GetDomain(), &KxEnginePhonebookEntry::SetDomain);
  text(source.GetGwDomain(), &KxEnginePhonebookEntry::SetGwDomain);
  text(source.GetProfile(), &KxEnginePhonebookEntry::SetProfile);
  text(source.GetCustomDescription(), &KxEnginePhonebookEntry::SetCustomDescription);
  text(source.GetDboxFont(), &KxEnginePhonebookEntry::SetDboxFont);
  text(source.GetSessionParam(), &KxEnginePhonebookEntry::SetSessionParam);

  SetVersionYear(source.GetVersionYear());
  SetVersionDay(source.GetVersionDay());
  SetVersionMajor(source.GetVersionMajor());
  SetVersionMinor(source.GetVersionMinor());
  SetYear(source.GetYear());
  SetMonth(source.GetMonth());
  SetDay(source.GetDay());
  SetHour(source.GetHour());
  SetMinute(source.GetMinute());
  SetSecond(source.GetSecond());
  SetHundreth(source.GetHundreth());
  SetDuration(source.GetDuration());
  SetStartupPosX(source.GetStartupPosX());
  SetStartupPosY(source.GetStartupPosY());
  SetStartupWidth(source.GetStartupWidth());
  SetStartupHeight(source.GetStartupHeight());
  SetWindowMode(source.GetWindowMode());
  SetSizeEnabled(source.GetSizeEnabled());
  SetKeyboardLocked(source.GetKeyboardLocked());
  SetScreenBlanked(source.GetScreenBlanked());
  SetSoundTransferred(source.GetSoundTransferred());
  SetKeyboardMode(source.GetKeyboardMode());
  SetTransferSpecialKeys(source.GetTransferSpecialKeys());
  SetUseGuestKeyboardLayout(source.GetUseGuestKeyboardLayout());
  SetMouseMode(source.GetMouseMode());
  SetDisplayHostMouseMovements(source.GetDisplayHostMouseMovements());
  SetCompressionLevel(source.GetCompressionLevel());
  SetGraphicsMode(source.GetGraphicsMode());
  SetGraphicsDisableAccBitmaps(source.GetGraphicsDisableAccBitmaps());
  SetCacheSize(source.GetCacheSize());
  SetPreferredEncryption(source.GetPreferredEncryption());
  SetGraphicsOptimize(source.GetGraphicsOptimize());
  SetGraphicsOptimizeMode(source.GetGraphicsOptimizeMode());
  SetDisableWallpaper(source.GetDisableWallpaper());
  SetDisableScreensaver(source.GetDisableScreensaver());
  SetDisableAnimation(source.GetDisableAnimation());
  SetDisableFullWindowDrag(source.GetDisableFullWindowDrag());
  SetDisableActiveDesktop(source.GetDisableActiveDesktop());
  SetRecordSession(source.GetRecordSession());
  SetFit(source.GetFit());
  SetBitmapColors(source.GetBitmapColors());
  SetDisableVistaAero(source.GetDisableVistaAero());
  SetEnableDpiOptimization(source.GetEnableDpiOptimization());
  spare_ = source.spare_;
}
