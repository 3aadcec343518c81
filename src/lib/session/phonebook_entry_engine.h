#pragma once
// The engine's phonebook entry: the entry document (lib/kx/kx_phonebook_entry.h) with one
// typed getter and setter per attribute the engine reads or writes, a spare integer, and a
// copy that carries what a session needs. The control's session driver fills one from its
// connection properties and the Guest application copies it into every session it makes;
// neither reads the document any other way.
//
// Kinds of accessor:
//   text    the stored text, else the syntax default, else null; the setter creates the
//           attribute when the element lacks it and does nothing without the element.
//   number  the stored value, else the syntax default; the fallback (the table's) only when
//           neither the attribute nor a number syntax exists. Setters with a range do
//           nothing outside it.
//   flag    true for any value but 0; false as the fallback. The setter stores the byte.
//   choice  the selected value id; the first listed value (or the noted one) when unset;
//           -1 when the element or attribute is missing. The setter selects the id, and
//           an id that is not listed selects nothing.

#include <cstdint>

#include "lib/kx/kx_phonebook_entry.h"
#include "lib/kx/kx_string.h"

// Text accessors: Name, attribute.
#define PGR_PB_TEXT_ACCESSORS(X)                                               \
  X(Description, kx_pb::kDescription)                                          \
  X(Address, kx_pb::kAddress)                                                  \
  X(HostName, kx_pb::kName)                                                    \
  X(Comment, kx_pb::kComment)                                                  \
  X(WakeOnLanStation, kx_pb::kWakeOnLanStation)                                \
  X(Profile, kx_pb::kProfile)                                                  \
  X(SessionParam, kx_pb::kSessionParam)                                        \
  X(Username, kx_pb::kUsername)                                                \
  X(Password, kx_pb::kPassword)                                                \
  X(Domain, kx_pb::kDomain)                                                    \
  X(GwUsername, kx_pb::kGwUsername)                                            \
  X(GwPassword, kx_pb::kGwPassword)                                            \
  X(GwDomain, kx_pb::kGwDomain)                                                \
  X(CustomDescription, kx_pb::kCustomDescription)                              \
  X(DboxFont, kx_pb::kDboxFont)                                                \
  X(ProtectPassword, kx_pb::kProtectPassword)

// Number accessors: Name, attribute, getter fallback, lowest and highest value the setter
// takes.
#define PGR_PB_NUMBER_ACCESSORS(X)                                             \
  X(Year, kx_pb::kYear, -1, 2005, INT32_MAX)                                   \
  X(Month, kx_pb::kMonth, -1, 0, 12)                                           \
  X(Day, kx_pb::kDay, -1, 0, 31)                                               \
  X(Hour, kx_pb::kHour, -1, 0, 23)                                             \
  X(Minute, kx_pb::kMinute, -1, 0, 59)                                         \
  X(Second, kx_pb::kSecond, -1, 0, 59)                                         \
  X(Hundreth, kx_pb::kHundreth, -1, 0, 99)                                     \
  X(Duration, kx_pb::kDuration, -1, INT32_MIN, INT32_MAX)                      \
  X(StartupPosX, kx_pb::kStartupPosX, 0, INT32_MIN, INT32_MAX)                 \
  X(StartupPosY, kx_pb::kStartupPosY, 0, INT32_MIN, INT32_MAX)                 \
  X(StartupWidth, kx_pb::kStartupWidth, 640, 0, INT32_MAX)                     \
  X(StartupHeight, kx_pb::kStartupHeight, 480, 0, INT32_MAX)                   \
  X(PictureQuality, kx_pb::kRcPictureQuality, 0, INT32_MIN, INT32_MAX)         \
  X(VersionYear, kx_pb::kVersionYear, -1, 2008, INT32_MAX)                     \
  X(VersionDay, kx_pb::kVersionDay, -1, 0, 366)                                \
  X(VersionMajor, kx_pb::kVersionMajor, -1, 0, 366)                            \
  X(VersionMinor, kx_pb::kVersionMinor, -1, 0, 366)

// Flag accessors: Name, attribute.
#define PGR_PB_FLAG_ACCESSORS(X)                                               \
  X(SizeEnabled, kx_pb::kSizeEnabled)                                          \
  X(KeyboardLocked, kx_pb::kKeyboardLocked)                                    \
  X(ScreenBlanked, kx_pb::kScreenBlanked)                                      \
  X(SoundTransferred, kx_pb::kSoundTransferred)                                \
  X(SuspendConnection, kx_pb::kSuscon)                                         \
  X(UseGuestKeyboardLayout, kx_pb::kUseGuestKeyboardLayout)                    \
  X(TransferSpecialKeys, kx_pb::kTransferSpecialKeys)                          \
  X(DisplayHostMouseMovements, kx_pb::kDisplayHostMouseMovements)              \
  X(AutoTakeControl, kx_pb::kAutoTakeControl)                                  \
  X(GraphicsDisableAccBitmaps, kx_pb::kGraphicsDisableAccBitmaps)              \
  X(DisableWallpaper, kx_pb::kDisableWallpaper)                                \
  X(DisableScreensaver, kx_pb::kDisableScreensaver)                            \
  X(DisableAnimation, kx_pb::kDisableAnimation)                                \
  X(DisableFullWindowDrag, kx_pb::kDisableFullWindowDrag)                      \
  X(DisableActiveDesktop, kx_pb::kDisableActiveDesktop)                        \
  X(DisableVistaAero, kx_pb::kDisableVistaAero)                                \
  X(EnableDpiOptimization, kx_pb::kEnableDpiOptimization)                      \
  X(RecordSession, kx_pb::kRecordSession)                                      \
  X(PictureProgressive, kx_pb::kRcPictureProgressive)

// Choice accessors: Name, attribute, the value an unset attribute reads as (0: the first
// listed value).
#define PGR_PB_CHOICE_ACCESSORS(X)                                             \
  X(WindowMode, kx_pb::kWindowMode, 0)                                         \
  X(KeyboardMode, kx_pb::kKeyboardMode, 0)                                     \
  X(MouseMode, kx_pb::kMouseMode, 0)                                           \
  X(CompressionLevel, kx_pb::kCompressionLevel, 0)                             \
  X(GraphicsMode, kx_pb::kGraphicsMode, 0)                                     \
  X(CacheSize, kx_pb::kCacheSize, kx_pb::kCs20480)                             \
  X(PreferredEncryption, kx_pb::kPreferredEncryption, kx_pb::kEnVeryHigh)      \
  X(GraphicsOptimize, kx_pb::kGraphicsOptimize, 0)                             \
  X(GraphicsOptimizeMode, kx_pb::kGraphicsOptimizeMode, 0)                     \
  X(Fit, kx_pb::kFit, 0)                                                       \
  X(BitmapColors, kx_pb::kBitmapColors, 0)

class KxEnginePhonebookEntry : public KxXmlConfigPhbook {
 public:
  // A new entry with every element at its defaults.
  KxEnginePhonebookEntry();
  // A new entry holding the source's connection, login, window, input, transfer, desktop
  // and display values, taken through the getters and setters (so the setters' ranges
  // apply); the area, picture quality, skin, hosted-service and login-option values keep
  // their defaults.
  KxEnginePhonebookEntry(const KxEnginePhonebookEntry& source);
  KxEnginePhonebookEntry& operator=(const KxEnginePhonebookEntry&) = delete;

#define PGR_PB_DECLARE_TEXT(Name, attribute) \
  const KxString* Get##Name() const;         \
  void Set##Name(const KxString& text);
  PGR_PB_TEXT_ACCESSORS(PGR_PB_DECLARE_TEXT)
#undef PGR_PB_DECLARE_TEXT

#define PGR_PB_DECLARE_NUMBER(Name, attribute, fallback, low, high) \
  std::int32_t Get##Name() const;                                   \
  void Set##Name(std::int32_t value);
  PGR_PB_NUMBER_ACCESSORS(PGR_PB_DECLARE_NUMBER)
#undef PGR_PB_DECLARE_NUMBER

#define PGR_PB_DECLARE_FLAG(Name, attribute) \
  bool Get##Name() const;                    \
  void Set##Name(std::uint8_t value);
  PGR_PB_FLAG_ACCESSORS(PGR_PB_DECLARE_FLAG)
#undef PGR_PB_DECLARE_FLAG

#define PGR_PB_DECLARE_CHOICE(Name, attribute, unset) \
  std::int32_t Get##Name() const;                     \
  void Set##Name(std::int32_t valueId);
  PGR_PB_CHOICE_ACCESSORS(PGR_PB_DECLARE_CHOICE)
#undef PGR_PB_DECLARE_CHOICE

  // The hosted service's name type, as a wide text (empty when there is none).
  KxString GetNimbaraNameType() const;

  // Method, left and top 0, right and bottom 32767, monitor 0, replaced by what is stored;
  // false (and those values) when the method is missing.
  bool GetRemoteControlArea(std::uint16_t& method, std::int32_t& left, std::int32_t& top,
                            std::int32_t& right, std::int32_t& bottom,
                            std::int32_t& monitor) const;
  // -1 and nothing written unless the method is 0, 1 or 2; else all six, and 0.
  std::int32_t SetRemoteControlArea(std::int32_t method, std::int32_t left, std::int32_t top,
                                    std::int32_t right, std::int32_t bottom,
                                    std::int32_t monitor);

  std::int32_t GetSpare() const { return spare_; }
  void SetSpare(std::int32_t value) { spare_ = value; }

 private:
  std::int32_t spare_ = 0;
};
