// The settings objects a control keeps: remote-control area, keyboard shortcuts, skin
// support and file-manager options. The last three reach their control's parts through
// the control link and answer E_UNEXPECTED once the control is gone.

#include <algorithm>
#include <cstring>
#include <new>

#include "lib/qfm/qfm_options.h"
#include "platform/sys/codepage.h"
#include "products/control/com/aux_internal.h"

namespace QRavix {

using AuxDetail::Bool;
using AuxDetail::FromUtf8;
using AuxDetail::HandOut;
using AuxDetail::ReturnText;

namespace {

std::u16string TextOf(BSTR value) { return std::u16string(pgr::com::BstrView(value)); }

// Replaces a secret text, wiping the old characters first.
void ReplaceSecret(std::u16string* text, std::u16string value) {
  std::fill(text->begin(), text->end(), u'\0');
  *text = std::move(value);
}

LONG BitsOf(const std::uint8_t* bytes, int count) {
  LONG value = 0;
  for (int i = 0; i < count; ++i) {
    if (bytes[i] != 0) value |= 1 << i;
  }
  return value;
}

void SetBits(std::uint8_t* bytes, int count, LONG value) {
  for (int i = 0; i < count; ++i) bytes[i] = ((value >> i) & 1) != 0 ? 1 : 0;
}

LONG SortFlagsOf(std::uint8_t column, std::int8_t direction, std::uint8_t flag) {
  return (column & 7) | (direction >= 0 ? 8 : 0) | (flag != 0 ? 16 : 0);
}

// The two logging bytes of the object's face are the two bytes of the engine's 16-bit log
// mode: bit 0 the low byte (generate a log file), bit 1 the high byte (append to it).
LONG LogModeBits(std::uint16_t mode) {
  return ((mode & 0xFF) != 0 ? 1 : 0) | ((mode >> 8) != 0 ? 2 : 0);
}

std::uint16_t LogModeOf(LONG value) {
  return static_cast<std::uint16_t>((value & 1) | ((value & 2) != 0 ? 0x100 : 0));
}

void SetSortFlags(LONG value, std::uint8_t* column, std::int8_t* direction, std::uint8_t* flag) {
  const int wanted = value & 7;
  *column = static_cast<std::uint8_t>(wanted > 4 ? 0 : wanted);
  *direction = (value & 8) != 0 ? 1 : -1;
  *flag = (value & 16) != 0 ? 1 : 0;
}

}  // namespace

// ---- SabrinRcArea -------------------------------------------------------------------------

SABRIN_AUX_IMPLEMENT(SabrinRcArea, ISabrinRcArea, AuxIds::kRcArea, SABRIN_RC_AREA_MEMBERS)

SabrinRcArea::SabrinRcArea() { AuxDetail::ObjectMade(); }
SabrinRcArea::~SabrinRcArea() { AuxDetail::ObjectGone(); }

HRESULT SabrinRcArea::Create(SabrinRcArea** out) {
  if (out == nullptr) return E_POINTER;
  return HandOut(new (std::nothrow) SabrinRcArea(), out);
}

#define SABRIN_AUX_LONG_PROPERTY(Class, Name, field) \
  HRESULT Class::get_##Name(LONG* value) {           \
    if (value == nullptr) return E_POINTER;          \
    *value = field;                                  \
    return S_OK;                                     \
  }                                                  \
  HRESULT Class::put_##Name(LONG value) {            \
    field = value;                                   \
    return S_OK;                                     \
  }

HRESULT SabrinRcArea::get_Mode(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = mode_;
  return S_OK;
}
HRESULT SabrinRcArea::put_Mode(LONG value) {
  if (static_cast<ULONG>(value) > 2) return E_INVALIDARG;
  mode_ = value;
  return S_OK;
}
SABRIN_AUX_LONG_PROPERTY(SabrinRcArea, Monitor, monitor_)
SABRIN_AUX_LONG_PROPERTY(SabrinRcArea, Top, top_)
SABRIN_AUX_LONG_PROPERTY(SabrinRcArea, Left, left_)
SABRIN_AUX_LONG_PROPERTY(SabrinRcArea, Width, width_)
SABRIN_AUX_LONG_PROPERTY(SabrinRcArea, Height, height_)

// ---- SabrinShortcut -----------------------------------------------------------------------

SABRIN_AUX_IMPLEMENT(SabrinShortcut, ISabrinShortcut, AuxIds::kShortcut, SABRIN_SHORTCUT_MEMBERS)

SabrinShortcut::SabrinShortcut(AuxControlLinkPtr link, int entry)
    : link_(std::move(link)), entry_(entry) {
  AuxDetail::ObjectMade();
}
SabrinShortcut::~SabrinShortcut() { AuxDetail::ObjectGone(); }

HRESULT SabrinShortcut::Create(AuxControlLinkPtr link, int entry, SabrinShortcut** out) {
  if (out == nullptr) return E_POINTER;
  if (link == nullptr) return E_INVALIDARG;
  return HandOut(new (std::nothrow) SabrinShortcut(std::move(link), entry), out);
}

int ShortcutEntryOfType(LONG shortcutType) {
  static constexpr int kEntries[5] = {2, 3, 4, 1, 5};
  return shortcutType >= 0 && shortcutType < 5 ? kEntries[shortcutType] : -1;
}

ShortcutTableLink* SabrinShortcut::Table() const {
  return link_->attached() ? link_->shortcuts : nullptr;
}

#define SABRIN_AUX_SHORTCUT_FLAG(Name, field)                 \
  HRESULT SabrinShortcut::get_##Name(VARIANT_BOOL* value) {   \
    if (value == nullptr) return E_POINTER;                   \
    ShortcutTableLink* table = Table();                       \
    if (table == nullptr) return E_UNEXPECTED;                \
    table->Get(entry_, &work_);                               \
    *value = Bool(work_.field != 0);                          \
    return S_OK;                                              \
  }                                                           \
  HRESULT SabrinShortcut::put_##Name(VARIANT_BOOL value) {    \
    ShortcutTableLink* table = Table();                       \
    if (table == nullptr) return E_UNEXPECTED;                \
    table->Get(entry_, &work_);                               \
    work_.field = value != 0 ? 1 : 0;                         \
    table->Set(entry_, work_);                                \
    return S_OK;                                              \
  }

SABRIN_AUX_SHORTCUT_FLAG(Alt, alt)
SABRIN_AUX_SHORTCUT_FLAG(Ctrl, ctrl)
SABRIN_AUX_SHORTCUT_FLAG(Shift, shift)

HRESULT SabrinShortcut::get_VkCode(LONG* value) {
  if (value == nullptr) return E_POINTER;
  ShortcutTableLink* table = Table();
  if (table == nullptr) return E_UNEXPECTED;
  table->Get(entry_, &work_);
  *value = work_.key;
  return S_OK;
}
HRESULT SabrinShortcut::put_VkCode(LONG value) {
  ShortcutTableLink* table = Table();
  if (table == nullptr) return E_UNEXPECTED;
  // A key the table cannot name is not taken, and that is no error for the caller.
  if (!table->IsKnownKey(value)) return S_OK;
  table->Get(entry_, &work_);
  work_.key = value;
  table->Set(entry_, work_);
  return S_OK;
}

// ---- SabrinSkinSupport --------------------------------------------------------------------

SABRIN_AUX_IMPLEMENT(SabrinSkinSupport, ISabrinSkinSupport, AuxIds::kSkinSupport,
                     SABRIN_SKIN_SUPPORT_MEMBERS)

SabrinSkinSupport::SabrinSkinSupport(AuxControlLinkPtr link) : link_(std::move(link)) {
  AuxDetail::ObjectMade();
}
SabrinSkinSupport::~SabrinSkinSupport() { AuxDetail::ObjectGone(); }

HRESULT SabrinSkinSupport::Create(AuxControlLinkPtr link, SabrinSkinSupport** out) {
  if (out == nullptr) return E_POINTER;
  if (link == nullptr) return E_INVALIDARG;
  return HandOut(new (std::nothrow) SabrinSkinSupport(std::move(link)), out);
}

SkinSettingsRecord* SabrinSkinSupport::Record() const {
  return link_->attached() ? link_->skin : nullptr;
}

#define SABRIN_AUX_SKIN_FLAG(Name, field)                       \
  HRESULT SabrinSkinSupport::get_##Name(VARIANT_BOOL* value) {  \
    if (value == nullptr) return E_POINTER;                     \
    SkinSettingsRecord* record = Record();                      \
    if (record == nullptr) return E_UNEXPECTED;                 \
    *value = Bool(record->field != 0);                          \
    return S_OK;                                                \
  }                                                             \
  HRESULT SabrinSkinSupport::put_##Name(VARIANT_BOOL value) {   \
    SkinSettingsRecord* record = Record();                      \
    if (record == nullptr) return E_UNEXPECTED;                 \
    record->field = value != 0 ? 1 : 0;                         \
    return S_OK;                                                \
  }
#define SABRIN_AUX_SKIN_TEXT_GET(Name, field)           \
  HRESULT SabrinSkinSupport::get_##Name(BSTR* value) {  \
    if (value == nullptr) return E_POINTER;             \
    SkinSettingsRecord* record = Record();              \
    if (record == nullptr) return E_UNEXPECTED;         \
    return ReturnText(record->field, value);            \
  }
#define SABRIN_AUX_SKIN_TEXT(Name, field)              \
  SABRIN_AUX_SKIN_TEXT_GET(Name, field)                \
  HRESULT SabrinSkinSupport::put_##Name(BSTR value) {  \
    SkinSettingsRecord* record = Record();             \
    if (record == nullptr) return E_UNEXPECTED;        \
    record->field = TextOf(value);                     \
    return S_OK;                                       \
  }

SABRIN_AUX_SKIN_FLAG(Enabled, enabled)
SABRIN_AUX_SKIN_TEXT(DeviceID, deviceId)
SABRIN_AUX_SKIN_TEXT(DevicePlatform, devicePlatform)
SABRIN_AUX_SKIN_TEXT_GET(HostDeviceID, hostDeviceId)
SABRIN_AUX_SKIN_TEXT_GET(HostDevicePlatform, hostDevicePlatform)
SABRIN_AUX_SKIN_TEXT(RepositoryAddress, repositoryAddress)
SABRIN_AUX_SKIN_TEXT(Cache, cacheFolder)
SABRIN_AUX_SKIN_TEXT(HttpProxyAddress, httpProxyAddress)
SABRIN_AUX_SKIN_TEXT(HttpProxyLogin, httpProxyLogin)
SABRIN_AUX_SKIN_TEXT_GET(HttpProxyPassword, httpProxyPassword)
SABRIN_AUX_SKIN_FLAG(HttpProxyUseCurrentCredentials, useCurrentCredentials)
SABRIN_AUX_SKIN_FLAG(UseTransparency, transparency)

HRESULT SabrinSkinSupport::put_HttpProxyPassword(BSTR value) {
  SkinSettingsRecord* record = Record();
  if (record == nullptr) return E_UNEXPECTED;
  ReplaceSecret(&record->httpProxyPassword, TextOf(value));
  return S_OK;
}

HRESULT SabrinSkinSupport::get_CurrentDeviceID(BSTR* value) {
  if (value == nullptr) return E_POINTER;
  SkinSettingsRecord* record = Record();
  if (record == nullptr) return E_UNEXPECTED;
  const bool inUse = record->skinLoaded != 0 && record->hasLoadedSkin;
  return ReturnText(inUse ? std::u16string_view(record->loadedSkinDeviceId) : std::u16string_view(),
                    value);
}

HRESULT SabrinSkinSupport::get_RepositoryPort(LONG* value) {
  if (value == nullptr) return E_POINTER;
  SkinSettingsRecord* record = Record();
  if (record == nullptr) return E_UNEXPECTED;
  *value = record->repositoryPort;
  return S_OK;
}
HRESULT SabrinSkinSupport::put_RepositoryPort(LONG value) {
  SkinSettingsRecord* record = Record();
  if (record == nullptr) return E_UNEXPECTED;
  record->repositoryPort = value;
  return S_OK;
}

// ---- SabrinQfmOptions ---------------------------------------------------------------------

SABRIN_AUX_IMPLEMENT(SabrinQfmOptions, ISabrinQfmOptions, AuxIds::kQfmOptions,
                     SABRIN_QFM_OPTIONS_MEMBERS)

SabrinQfmOptions::SabrinQfmOptions(AuxControlLinkPtr link) : link_(std::move(link)) {
  AuxDetail::ObjectMade();
}
SabrinQfmOptions::~SabrinQfmOptions() { AuxDetail::ObjectGone(); }

HRESULT SabrinQfmOptions::Create(AuxControlLinkPtr link, SabrinQfmOptions** out) {
  if (out == nullptr) return E_POINTER;
  if (link == nullptr) return E_INVALIDARG;
  return HandOut(new (std::nothrow) SabrinQfmOptions(std::move(link)), out);
}

QfmOptions* SabrinQfmOptions::OpenRecord() const {
  const bool open = link_->attached() && link_->isOpen && link_->isOpen();
  return open ? &QfmProcessOptions() : nullptr;
}

#define SABRIN_AUX_QFM_PATH(Name, field)                     \
  HRESULT SabrinQfmOptions::get_##Name(BSTR* value) {        \
    if (value == nullptr) return E_POINTER;                  \
    if (!link_->attached() || link_->field == nullptr) return E_UNEXPECTED; \
    return ReturnText(*link_->field, value);                 \
  }                                                          \
  HRESULT SabrinQfmOptions::put_##Name(BSTR value) {         \
    if (!link_->attached() || link_->field == nullptr) return E_UNEXPECTED; \
    *link_->field = TextOf(value);                           \
    return S_OK;                                             \
  }

SABRIN_AUX_QFM_PATH(StartPathLocal, startPathLocal)
SABRIN_AUX_QFM_PATH(StartPathRemote, startPathRemote)

// A record member: E_UNEXPECTED once the control is gone; while it is not open the getter
// reads 0 and the setter changes nothing.
#define SABRIN_AUX_QFM_LONG(Name, read, write)              \
  HRESULT SabrinQfmOptions::get_##Name(LONG* value) {       \
    if (value == nullptr) return E_POINTER;                 \
    if (!link_->attached()) return E_UNEXPECTED;            \
    QfmOptions* r = OpenRecord();             \
    *value = r != nullptr ? (read) : 0;                     \
    return S_OK;                                            \
  }                                                         \
  HRESULT SabrinQfmOptions::put_##Name(LONG value) {        \
    if (!link_->attached()) return E_UNEXPECTED;            \
    QfmOptions* r = OpenRecord();             \
    if (r != nullptr) {                                     \
      write;                                                \
    }                                                       \
    return S_OK;                                            \
  }

SABRIN_AUX_QFM_LONG(SortFlagsLocal,
                    SortFlagsOf(r->sortColumnLocal, r->sortDirectionLocal, r->autoArrangeLocal),
                    SetSortFlags(value, &r->sortColumnLocal, &r->sortDirectionLocal,
                                 &r->autoArrangeLocal))
SABRIN_AUX_QFM_LONG(SortFlagsRemote,
                    SortFlagsOf(r->sortColumnRemote, r->sortDirectionRemote,
                                r->autoArrangeRemote),
                    SetSortFlags(value, &r->sortColumnRemote, &r->sortDirectionRemote,
                                 &r->autoArrangeRemote))
SABRIN_AUX_QFM_LONG(ViewMode, r->viewMode, r->viewMode = static_cast<std::uint8_t>(value))
SABRIN_AUX_QFM_LONG(LoggingFlags, LogModeBits(r->logMode), r->logMode = LogModeOf(value))
SABRIN_AUX_QFM_LONG(TransferFlags, BitsOf(r->transfer, 9), SetBits(r->transfer, 9, value))
SABRIN_AUX_QFM_LONG(ConfirmationFlags, BitsOf(r->confirmation, 6),
                    SetBits(r->confirmation, 6, value))
SABRIN_AUX_QFM_LONG(LayoutFlags, BitsOf(r->layout, 2), SetBits(r->layout, 2, value))
SABRIN_AUX_QFM_LONG(KeyboardShortcuts, r->layout[kQfmLayoutHotkeys],
                    r->layout[kQfmLayoutHotkeys] = static_cast<std::uint8_t>(value))
SABRIN_AUX_QFM_LONG(IconsMode, r->layout[kQfmLayoutIcons],
                    r->layout[kQfmLayoutIcons] = static_cast<std::uint8_t>(value))

HRESULT SabrinQfmOptions::get_LoggingFilename(BSTR* value) {
  if (value == nullptr) return E_POINTER;
  if (!link_->attached()) return E_UNEXPECTED;
  QfmOptions* r = OpenRecord();
  if (r == nullptr) return ReturnText(std::u16string_view(), value);
  return ReturnText(FromUtf8(std::string(r->logFileName, strnlen(r->logFileName,
                                                                 sizeof r->logFileName))),
                    value);
}
HRESULT SabrinQfmOptions::put_LoggingFilename(BSTR value) {
  if (!link_->attached()) return E_UNEXPECTED;
  QfmOptions* r = OpenRecord();
  if (r == nullptr) return S_OK;
  std::memset(r->logFileName, 0, sizeof r->logFileName);
  const std::u16string_view wide = pgr::com::BstrView(value);
  if (wide.size() >= sizeof r->logFileName) return S_OK;
  const std::string local = pgr::sys::Utf16ToUtf8String(wide);
  if (local.size() < sizeof r->logFileName) std::memcpy(r->logFileName, local.data(), local.size());
  return S_OK;
}

HRESULT SabrinQfmOptions::get_SaveSessionPaths(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  if (!link_->attached()) return E_UNEXPECTED;
  QfmOptions* r = OpenRecord();
  *value = r != nullptr ? Bool(r->noSaveSessionPaths == 0) : VARIANT_FALSE;
  return S_OK;
}
HRESULT SabrinQfmOptions::put_SaveSessionPaths(VARIANT_BOOL value) {
  if (!link_->attached()) return E_UNEXPECTED;
  QfmOptions* r = OpenRecord();
  if (r != nullptr) r->noSaveSessionPaths = value != 0 ? 0 : 1;
  return S_OK;
}

// ---- the control's set ----------------------------------------------------------------------

void AuxSettingsObjects::ReleaseAll() {
  auto drop = [](auto*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
  };
  drop(chatFont);
  drop(rcArea);
  for (auto*& shortcut : shortcuts) drop(shortcut);
  drop(skins);
  drop(qfmOptions);
}

HRESULT CreateAuxSettingsObjects(const AuxControlLinkPtr& link, AuxSettingsObjects* out) {
  if (out == nullptr) return E_POINTER;
  if (link == nullptr) return E_INVALIDARG;
  AuxSettingsObjects made;
  HRESULT hr = SabrinFont::Create(&made.chatFont);
  if (SUCCEEDED(hr)) hr = SabrinRcArea::Create(&made.rcArea);
  for (LONG type = 0; type < 5 && SUCCEEDED(hr); ++type) {
    hr = SabrinShortcut::Create(link, ShortcutEntryOfType(type), &made.shortcuts[type]);
  }
  if (SUCCEEDED(hr)) hr = SabrinSkinSupport::Create(link, &made.skins);
  if (SUCCEEDED(hr)) hr = SabrinQfmOptions::Create(link, &made.qfmOptions);
  if (FAILED(hr)) {
    made.ReleaseAll();
    return hr;
  }
  *out = made;
  return S_OK;
}

}  // namespace QRavix
