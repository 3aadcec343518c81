#pragma once
// The phonebook entry: one connection to a Host (where it is, how to log in, how the
// remote-control window, input, transfer and display behave), kept as a numbered-tag XML
// document. The same document serves the phonebook's ".rzp" files and the connection
// properties "ConProp.xml" and "ConPropDefault.xml"; the Guest program reads and writes
// them through PhonebookEntry, the engine through its own typed accessors.
//
// Secrets on disk. The login texts are written in the document's protected form, which
// only obscures (kx_xml_protected.h). The entry's passwords (password, gw_password and
// protectpassword) are therefore bound to the user by the document itself
// (KxXmlConfig::SetUserBoundSecrets): only their data-protection text (kx_dpapi_text.h)
// goes into the protected form, and in memory they are plain text. The names, domains and
// the watermark are only obscured, so that other users can still read them. A file whose
// passwords are only in the obscuring form (written by an older program or on another
// machine) is still read, and PhonebookEntry saves it again at once in the new form.
// Nothing here writes a secret to the trace log.

#include <cstdint>
#include <string>

#include "lib/kx/kx_string.h"
#include "lib/kx/kx_xml_document.h"
#include "platform/sys/types.h"

// Tags.
namespace kx_pb {
inline constexpr std::int32_t kRoot = 1;
inline constexpr std::int32_t kConnect = 2;
inline constexpr std::int32_t kCreated = 3;
inline constexpr std::int32_t kLogin = 4;
inline constexpr std::int32_t kStartup = 5;
inline constexpr std::int32_t kInputDevices = 6;
inline constexpr std::int32_t kDataTransfer = 7;
inline constexpr std::int32_t kDesktop = 8;
inline constexpr std::int32_t kRecord = 9;
inline constexpr std::int32_t kCustom = 10;
inline constexpr std::int32_t kDisplay = 11;
inline constexpr std::int32_t kVersion = 12;
inline constexpr std::int32_t kProtect = 13;

// Attributes (the position in the attribute-name table).
enum Attribute : std::int32_t {
  kDescription = 1, kAddress, kName, kComment, kWakeOnLanStation, kUsername, kPassword,
  kDomain, kGwUsername, kGwPassword, kGwDomain, kYear, kMonth, kDay, kHour, kMinute,
  kSecond, kHundreth, kDuration, kWatermark, kStartupPosX, kStartupPosY, kStartupWidth,
  kStartupHeight, kProfile, kWindowMode, kSizeEnabled, kKeyboardLocked, kScreenBlanked,
  kSoundTransferred, kKeyboardMode, kUseGuestKeyboardLayout, kTransferSpecialKeys,
  kMouseMode, kDisplayHostMouseMovements, kCompressionLevel, kGraphicsMode,
  kGraphicsDisableAccBitmaps, kCacheSize, kPreferredEncryption, kGraphicsOptimize,
  kGraphicsOptimizeMode, kDisableWallpaper, kDisableScreensaver, kDisableAnimation,
  kDisableFullWindowDrag, kDisableActiveDesktop, kRecordSession, kCustomDescription,
  kCustomCommand, kFit, kBitmapColors, kDboxFont, kDboxSys, kDboxH, kDboxW, kUseCurrCre,
  kUseCurrCreGw, kDisview, kSuscon, kDialup, kSessionType, kSessionParam,
  kDisableVistaAero, kVersionYear, kVersionDay, kVersionMajor, kVersionMinor,
  kProtectPassword, kSkinMethod, kSkinSpecificModelId, kAutoTakeControl, kRcAreaMethod,
  kRcAreaLeft, kRcAreaTop, kRcAreaRight, kRcAreaBottom, kRcPictureQuality,
  kRcOnScreenMouseSize, kRcOnScreenKeyboardAtStartup, kNimbaraAuthToken, kNimbaraAuthUrl,
  kRcOnShowExtendedKeyboard, kSkinShowTransparent, kRcAreaMonitor, kRcPictureProgressive,
  kNimbaraNameType, kEnableDpiOptimization,
  kAttributeCount = kEnableDpiOptimization
};

// Choice values (the position in the value-name table).
enum Value : std::int32_t {
  kWmWindow = 1, kWmFull, kWmMini, kWmMaxi, kKbRemote, kKbLocal, kKbNone, kMoRemote,
  kMoLocal, kMoNone, kCpAuto, kCpNone, kCpLow, kCpHigh, kGrCommands, kGrBitmaps, kCsAuto,
  kCsNone, kCs256, kCs512, kCs1024, kCs1536, kCs2048, kCs3072, kCs4096, kCs6144, kCs8192,
  kCs10240, kEnCompatible, kEnNone, kEnDataIntegrity, kEnKeyboard,
  kEnDataIntegrityAndKeyboard, kEnHigh, kEnVeryHigh, kGrOptAlways, kGrOptOnlyHigh,
  kGrOptNever, kGrOptFull, kGrOptCustom, kFitWindowToHost, kFitHostToWindow, kFitNone,
  kBcActual, kBc256, kBc16, kBc2, kDialNo, kDialCmgr, kDialRas, kStypeDef, kStypeRm,
  kStypeRc, kStypeQfm, kStypeChat, kStypeMsg, kStypeInv, kStypeRun, kStypeSys, kStypeLog,
  kStypeRes, kStypeShu, kStypeWak, kStypeLck, kStypeNotgh, kCs20480, kCs30720,
  kValueCount = kCs30720
};

// The element that holds an attribute (0 for a number outside the schema).
std::int32_t ElementOf(std::int32_t attribute);
// The attribute's plain name, null outside the schema.
const char* AttributeName(std::int32_t attribute);
// Whether the attribute is one of the passwords the document binds to the user.
bool IsUserBoundSecret(std::int32_t attribute);
}  // namespace kx_pb

// Window styles of GetWindowStyle/SetWindowStyle.
inline constexpr DWORD kKxPbStyleWindow = 1;
inline constexpr DWORD kKxPbStyleFull = 2;
inline constexpr DWORD kKxPbStyleMinimized = 0x20000000;
inline constexpr DWORD kKxPbStyleMaximized = 0x01000000;

// Load results besides the XML reader's.
inline constexpr DWORD kKxPbLoaded = 0;
inline constexpr DWORD kKxPbNotFound = 4;
inline constexpr DWORD kKxPbNoMemory = 0x10001;

// Messages the Guest program shows for a load or save that went wrong.
inline constexpr std::int32_t kKxPbMsgNotFound = 20057;   // "Connection properties not found."
inline constexpr std::int32_t kKxPbMsgCannotLoad = 20058; // "Could not load Connection properties."
inline constexpr std::int32_t kKxPbMsgCannotSave = 20059; // "Could not save Connection properties"

// The Guest program installs the routine that shows these messages; without one they are
// dropped. Process-wide; set it before the first entry is loaded.
using KxPhonebookMessageSink = void (*)(std::int32_t messageId);
void KxSetPhonebookMessageSink(KxPhonebookMessageSink sink);

// The document ("KovraPhonebookEntry"), written by name with choice values by name.
class KxXmlConfigPhbook : public KxXmlConfig {
 public:
  KxXmlConfigPhbook();
  const char* GetClassName() const override;
  DWORD BuildSyntax() override;
  // Every element, its numbers and flags unset at their defaults, and of its texts only
  // those always written.
  DWORD CreateDefault() override;
  // What building the syntax at construction gave (0, or 0x10001).
  DWORD GetSyntaxResult() const { return syntaxResult_; }

  // The display-name lists (list set 1).
  static const char* TagDisplayNames();
  static const char* AttributeDisplayNames();
  static const char* ValueDisplayNames();

  // The element of the tag directly under the root, null when missing.
  KxXmlTagInstance* Element(std::int32_t tag) const;

 private:
  DWORD syntaxResult_ = 0;
};

// Rewrites a file whose root element has the former 20-character name in both its opening
// and closing tags so that both carry the current name, and nothing else (the name inside
// values, comments or other tags stays). The new text replaces the file through a
// temporary file in the same folder. False, the file untouched, when it cannot be read,
// either tag is missing or lacks the former name, or the write fails.
bool KxPhonebookMigrateLegacyRoot(const char* path);

// The Guest program's handle on one entry file.
class PhonebookEntry {
 public:
  PhonebookEntry() = default;
  // Runs Load(path, none, reportNotFound) and keeps the result.
  PhonebookEntry(const KxString& path, bool reportNotFound);
  ~PhonebookEntry();
  PhonebookEntry(const PhonebookEntry&) = delete;
  PhonebookEntry& operator=(const PhonebookEntry&) = delete;

  bool IsLoaded() const { return document_ != nullptr && constructorResult_ == 0; }
  void Close();
  KxXmlConfigPhbook* Document() const { return document_; }

  // 0 loaded; 4 not found (the document holds the defaults); 0x10001 no memory (no
  // document held); else the reader's error (the document holds the defaults). A file
  // with the former root name is migrated and read again. A null or empty fallback means
  // none.
  DWORD Load(const KxString* path, const KxString* fallback, bool reportNotFound);
  DWORD Load(const char* pathUtf8, const char* fallbackUtf8, bool reportNotFound);
  // Replaces the file with the whole document (temporary file, sync, rename). False when
  // nothing was written or a password could not be protected; the old file then stays.
  bool Save(const KxString& path, bool reportFailure);
  bool Save(const char* pathUtf8, bool reportFailure);

  // Whether a password read from the file could not be turned back (protected for another
  // user or damaged): it is kept as stored, saved back unchanged, and GetLogin fails.
  bool HasUnreadableSecret() const { return unreadableSecret_; }
  // Whether the last load found a password only in the obscuring form and saved the file
  // again in the new form.
  bool WasResaved() const { return resaved_; }

  // ---- connect ----
  KxString GetAddress() const;
  KxString GetHostName() const;
  KxString GetProfileName() const;
  KxString GetDescription() const;
  KxString GetComment() const;
  bool SetAddress(const KxString& text);
  bool SetDescription(const KxString& text);
  bool SetProfileName(const KxString& text);
  bool SetComment(const KxString& text);

  // ---- login ----
  bool GetLogin(KxString& user, KxPasswordString& password, KxString& domain,
                bool& useCurrent) const;
  bool SetLogin(const KxString& user, const KxPasswordString& password,
                const KxString& domain, bool useCurrent);
  // Whether the stored password is only a hash (cannot be exported). Passwords are never
  // kept as hashes here, so false; kept for the export's check.
  bool IsPasswordHashed() const { return false; }

  // ---- startup ----
  DWORD GetWindowStyle() const;
  bool SetWindowStyle(DWORD style);
  bool GetStartupRect(std::int32_t& x, std::int32_t& y, std::int32_t& width,
                      std::int32_t& height) const;
  bool SetStartupRect(std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height, bool enabled);
  bool GetKeyboardLocked() const;
  bool SetKeyboardLocked(bool on);
  bool GetScreenBlanked() const;
  bool SetScreenBlanked(bool on);
  bool GetSuspendConnection() const;
  bool SetSuspendConnection(bool on);
  bool GetRemoteControlArea(std::uint16_t& method, std::int32_t& monitor, std::int32_t& left,
                            std::int32_t& top, std::int32_t& width,
                            std::int32_t& height) const;
  bool SetRemoteControlArea(std::int32_t method, std::int32_t monitor, std::int32_t left,
                            std::int32_t top, std::int32_t width, std::int32_t height);

  // ---- display ----
  std::int32_t GetSkinMethod() const;
  bool SetSkinMethod(std::int32_t method);
  KxString GetSkinModelId() const;
  bool SetSkinModelId(const KxString& text);
  bool GetSkinShowTransparent() const;
  bool SetSkinShowTransparent(bool on);
  bool GetPictureProgressive() const;
  bool SetPictureProgressive(bool on);
  std::int32_t GetFitMode() const;
  bool SetFitMode(std::int32_t mode);
  std::int32_t GetPictureQualityLevel() const;
  bool IsColorReduced() const { return GetPictureQualityLevel() == 4; }
  std::int32_t GetPictureQuality() const {
    const std::int32_t level = GetPictureQualityLevel();
    return level == 4 ? 0 : level;
  }
  bool SetPictureQualityLevel(std::int32_t level);

  // ---- record ----
  bool GetRecordSession() const;
  bool SetRecordSession(bool on);

  // ---- input devices ----
  bool GetUseGuestKeyboardLayout() const;
  bool SetUseGuestKeyboardLayout(bool on);
  bool GetDisplayHostMouseMovements() const;
  bool SetDisplayHostMouseMovements(bool on);
  std::int32_t GetKeyboardMode() const;
  bool SetKeyboardMode(std::int32_t mode);
  std::int32_t GetMouseMode() const;
  bool SetMouseMode(std::int32_t mode);

  // ---- data transfer ----
  std::int32_t GetCacheSize() const;
  std::int32_t GetPreferredEncryption() const;
  bool SetPreferredEncryption(std::int32_t level);

  // ---- desktop ----
  // optimise, full, wallpaper, screensaver, animation, full-window drag, active desktop,
  // aero, dpi.
  bool GetDesktopOptions(bool options[9]) const;
  bool SetDesktopOptions(const bool options[9]);
  DWORD GetDesktopOptimizationFlags() const;

 private:
  DWORD LoadOne(const KxString& path, bool reportNotFound);

  KxXmlConfigPhbook* document_ = nullptr;
  DWORD constructorResult_ = 0;
  bool unreadableSecret_ = false;
  bool resaved_ = false;
};

// ---- document helpers that the entry and the engine's accessors share ----
// The element's attribute: the stored value, else its syntax default; a missing attribute
// gives the syntax default of a number, else the fallback; a missing element the fallback.
std::int32_t KxPbGetNumber(const KxXmlConfigPhbook* document, std::int32_t attribute,
                           std::int32_t fallback);
// Whether the element holds the attribute.
bool KxPbHasAttribute(const KxXmlConfigPhbook* document, std::int32_t attribute);
// Stores the value with the set mark, creating the attribute from the syntax; false when
// the element is missing or memory is short.
bool KxPbSetNumber(KxXmlConfigPhbook* document, std::int32_t attribute, std::int32_t value);
// The choice's value id when set; `unset` when the attribute is present but unset; -1
// when it or its element is missing.
std::int32_t KxPbGetChoice(const KxXmlConfigPhbook* document, std::int32_t attribute,
                           std::int32_t unset);
bool KxPbSetChoice(KxXmlConfigPhbook* document, std::int32_t attribute, std::int32_t valueId);
// The text (set, else default); null when neither the attribute nor a default exists.
const KxString* KxPbGetText(const KxXmlConfigPhbook* document, std::int32_t attribute);
bool KxPbSetText(KxXmlConfigPhbook* document, std::int32_t attribute, const KxString& text);
