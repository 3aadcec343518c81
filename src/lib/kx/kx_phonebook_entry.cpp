#include "lib/kx/kx_phonebook_entry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_xml_file.h"
#include "lib/kx/kx_xml_protected.h"
#include "platform/sys/error.h"

namespace {

using namespace kx_pb;

enum class Kind { Number, Flag, Text, Choice };

constexpr std::uint32_t kAlways = kKxXmlAttrRequired;
constexpr std::uint32_t kSecret = kKxXmlAttrSecret;
constexpr std::uint32_t kPlain = kKxXmlAttrNeverEncoded;
// Secrets that stay readable for other users: only the passwords are bound to the user.
constexpr std::uint32_t kObscured = kKxXmlAttrSecret | kKxXmlAttrObscuredOnly;
constexpr std::int32_t kNoLimit = INT32_MIN;

struct ChoiceList {
  const std::int32_t* values;
  std::uint32_t count;
};

constexpr std::int32_t kWindowModes[] = {kWmWindow, kWmFull, kWmMini, kWmMaxi};
constexpr std::int32_t kDialups[] = {kDialNo, kDialCmgr, kDialRas};
constexpr std::int32_t kSessionTypes[] = {
    kStypeDef, kStypeRm,  kStypeRc,  kStypeQfm, kStypeChat, kStypeMsg, kStypeInv, kStypeRun,
    kStypeSys, kStypeLog, kStypeRes, kStypeShu, kStypeWak,  kStypeLck, kStypeNotgh};
constexpr std::int32_t kKeyboardModes[] = {kKbRemote, kKbLocal, kKbNone};
constexpr std::int32_t kMouseModes[] = {kMoRemote, kMoLocal, kMoNone};
constexpr std::int32_t kCompressions[] = {kCpAuto, kCpNone, kCpLow, kCpHigh};
constexpr std::int32_t kGraphicsModes[] = {kGrCommands, kGrBitmaps};
constexpr std::int32_t kCacheSizes[] = {kCsAuto,  kCsNone,  kCs256,  kCs512,   kCs1024,
                                        kCs1536,  kCs2048,  kCs3072, kCs4096,  kCs6144,
                                        kCs8192,  kCs10240, kCs20480, kCs30720};
constexpr std::int32_t kEncryptions[] = {kEnCompatible, kEnNone, kEnDataIntegrity, kEnKeyboard,
                                         kEnDataIntegrityAndKeyboard, kEnHigh, kEnVeryHigh};
constexpr std::int32_t kOptimizes[] = {kGrOptAlways, kGrOptOnlyHigh, kGrOptNever};
constexpr std::int32_t kOptimizeModes[] = {kGrOptCustom, kGrOptFull};
constexpr std::int32_t kFits[] = {kFitWindowToHost, kFitHostToWindow, kFitNone};
constexpr std::int32_t kBitmapColorList[] = {kBcActual, kBc256, kBc16, kBc2};

#define PB_LIST(array) ChoiceList{array, sizeof(array) / sizeof(array[0])}

// The built-in marker of new entries.
constexpr char kWatermarkText[] = "PgrPhbk09";

struct Row {
  std::int32_t element;
  std::int32_t id;
  Kind kind;
  std::int32_t number;    // default of numbers and flags
  const char* text;       // default of texts
  ChoiceList choices;
  std::uint32_t flags;
  std::int32_t minimum;   // kNoLimit for none
  std::int32_t maximum;
};

constexpr ChoiceList kNone{nullptr, 0};

Row N(std::int32_t element, std::int32_t id, std::int32_t def, std::uint32_t flags = 0,
      std::int32_t min = kNoLimit, std::int32_t max = kNoLimit) {
  return Row{element, id, Kind::Number, def, nullptr, kNone, flags, min, max};
}
Row F(std::int32_t element, std::int32_t id, bool on) {
  return Row{element, id, Kind::Flag, on ? 1 : 0, nullptr, kNone, 0, kNoLimit, kNoLimit};
}
Row T(std::int32_t element, std::int32_t id, const char* def, std::uint32_t flags = 0) {
  return Row{element, id, Kind::Text, 0, def, kNone, flags, kNoLimit, kNoLimit};
}
Row C(std::int32_t element, std::int32_t id, ChoiceList list) {
  return Row{element, id, Kind::Choice, 0, nullptr, list, 0, kNoLimit, kNoLimit};
}

// The schema in declaration order: elements in the order the root holds them, and within
// each its attributes in the order they are written.
const Row* Rows(std::size_t* count) {
  static const Row rows[] = {
      N(kCreated, kYear, 2005, kPlain, 2005), N(kCreated, kMonth, 1, kPlain, 1),
      N(kCreated, kDay, 1, kPlain, 1), N(kCreated, kHour, 0, kPlain, 0),
      N(kCreated, kMinute, 0, kPlain, 0), N(kCreated, kSecond, 0, kPlain, 0),
      N(kCreated, kHundreth, 0, kPlain, 0), N(kCreated, kDuration, 0, kPlain, 0),
      T(kCreated, kWatermark, kWatermarkText, kAlways | kObscured),

      N(kVersion, kVersionYear, 2008, kPlain, 2008), N(kVersion, kVersionDay, 1, kPlain, 1),
      N(kVersion, kVersionMajor, 9, kPlain, 1), N(kVersion, kVersionMinor, 0, kPlain, 0),

      T(kProtect, kProtectPassword, "", kSecret),

      C(kStartup, kWindowMode, PB_LIST(kWindowModes)), F(kStartup, kSizeEnabled, false),
      N(kStartup, kStartupPosX, 0), N(kStartup, kStartupPosY, 0),
      N(kStartup, kStartupWidth, 0), N(kStartup, kStartupHeight, 0),
      F(kStartup, kDisview, true), F(kStartup, kKeyboardLocked, false),
      F(kStartup, kScreenBlanked, false), F(kStartup, kSoundTransferred, false),
      F(kStartup, kSuscon, false), N(kStartup, kRcAreaMethod, 0),
      N(kStartup, kRcAreaLeft, 0), N(kStartup, kRcAreaTop, 0), N(kStartup, kRcAreaRight, 0),
      N(kStartup, kRcAreaBottom, 0), N(kStartup, kRcAreaMonitor, 0),

      T(kConnect, kDescription, "", kPlain), T(kConnect, kAddress, "", kAlways),
      T(kConnect, kName, "", kPlain), T(kConnect, kComment, "", kPlain),
      T(kConnect, kProfile, "TCP/IP (TCP)", kAlways | kPlain),
      T(kConnect, kWakeOnLanStation, ""), C(kConnect, kDialup, PB_LIST(kDialups)),
      C(kConnect, kSessionType, PB_LIST(kSessionTypes)), T(kConnect, kSessionParam, ""),
      T(kConnect, kNimbaraAuthToken, ""), T(kConnect, kNimbaraAuthUrl, ""),
      T(kConnect, kNimbaraNameType, "HST"),

      T(kLogin, kUsername, "", kObscured), T(kLogin, kPassword, "", kSecret),
      T(kLogin, kDomain, "", kObscured), T(kLogin, kGwUsername, "", kObscured),
      T(kLogin, kGwPassword, "", kSecret), T(kLogin, kGwDomain, "", kObscured),
      F(kLogin, kUseCurrCre, true), F(kLogin, kUseCurrCreGw, true),

      C(kInputDevices, kKeyboardMode, PB_LIST(kKeyboardModes)),
      F(kInputDevices, kUseGuestKeyboardLayout, false),
      F(kInputDevices, kTransferSpecialKeys, false),
      C(kInputDevices, kMouseMode, PB_LIST(kMouseModes)),
      F(kInputDevices, kDisplayHostMouseMovements, true),
      F(kInputDevices, kAutoTakeControl, true), N(kInputDevices, kRcOnScreenMouseSize, 0),
      F(kInputDevices, kRcOnScreenKeyboardAtStartup, false),
      F(kInputDevices, kRcOnShowExtendedKeyboard, true),

      C(kDataTransfer, kCompressionLevel, PB_LIST(kCompressions)),
      C(kDataTransfer, kGraphicsMode, PB_LIST(kGraphicsModes)),
      F(kDataTransfer, kGraphicsDisableAccBitmaps, false),
      C(kDataTransfer, kCacheSize, PB_LIST(kCacheSizes)),
      C(kDataTransfer, kPreferredEncryption, PB_LIST(kEncryptions)),

      C(kDesktop, kGraphicsOptimize, PB_LIST(kOptimizes)),
      C(kDesktop, kGraphicsOptimizeMode, PB_LIST(kOptimizeModes)),
      F(kDesktop, kDisableWallpaper, false), F(kDesktop, kDisableScreensaver, true),
      F(kDesktop, kDisableAnimation, true), F(kDesktop, kDisableFullWindowDrag, true),
      F(kDesktop, kDisableActiveDesktop, true), F(kDesktop, kDisableVistaAero, true),
      F(kDesktop, kEnableDpiOptimization, true),

      F(kRecord, kRecordSession, false),

      T(kCustom, kCustomDescription, "", kPlain), T(kCustom, kCustomCommand, ""),

      C(kDisplay, kFit, PB_LIST(kFits)), C(kDisplay, kBitmapColors, PB_LIST(kBitmapColorList)),
      T(kDisplay, kDboxFont, ""), F(kDisplay, kDboxSys, true), N(kDisplay, kDboxH, 16),
      N(kDisplay, kDboxW, 10), N(kDisplay, kRcPictureQuality, 50, 0, 0, 100),
      F(kDisplay, kRcPictureProgressive, true), N(kDisplay, kSkinMethod, 1),
      T(kDisplay, kSkinSpecificModelId, ""), F(kDisplay, kSkinShowTransparent, false),
  };
  *count = sizeof rows / sizeof rows[0];
  return rows;
}

constexpr std::int32_t kElementOrder[] = {kCreated, kVersion,      kProtect,      kStartup,
                                          kConnect, kLogin,        kInputDevices, kDataTransfer,
                                          kDesktop, kRecord,       kCustom,       kDisplay};

// Name lists: NUL-separated, the position is the id, an empty item ends the list.
constexpr char kTagNames[] =
    "pelgar_phonebookentry\0connect\0created\0login\0startup\0input_devices\0data_transfer\0"
    "desktop\0record\0custom\0display\0version\0protect\0";
constexpr char kTagDisplayNames[] =
    "Kovra Phonebook Entry\0Connect\0Created\0Login\0Startup\0Input Devices\0Data Transfer\0"
    "Desktop\0Record\0Custom\0Display\0Version\0Protect\0";
constexpr char kAttributeNames[] =
    "description\0address\0name\0comment\0wakeonlanstation\0username\0password\0domain\0"
    "gw_username\0gw_password\0gw_domain\0year\0month\0day\0hour\0minute\0second\0hundreth\0"
    "duration\0watermark\0startupposx\0Startupposy\0startupwidth\0startupheight\0profile\0"
    "windowmode\0size_enabled\0keyboard_locked\0screen_blanked\0sound_transferred\0"
    "keyboardmode\0use_guest_keyboard_layout\0transfer_special_keys\0mousemode\0"
    "display_host_mouse_movements\0compression_level\0graphicsmode\0"
    "graphics_disable_acc_bitmaps\0cache_size\0preferred_encryption\0graphics_optimize\0"
    "graphics_optimizemode\0disable_wallpaper\0disable_screensaver\0disable_animation\0"
    "disable_fullwindowdrag\0disable_active_desktop\0record_session\0custom_description\0"
    "custom_command\0fit\0bitmapcolors\0dboxfont\0dboxsys\0dboxh\0dboxw\0usecurrcre\0"
    "usecurrcregw\0disview\0suscon\0dialup\0sessiontype\0sessionparam\0disable_vista_aero\0"
    "versionyear\0versionday\0versionmajor\0versionminor\0protectpassword\0SkinMethod\0"
    "SkinSpecificModelID\0AutoTakeControl\0RCAreaMethod\0RCAreaLeft\0RCAreaTop\0RCAreaRight\0"
    "RCAreaBottom\0RCPictureQuality\0RCOnScreenMouseSize\0RCOnScreenKeyboardAtStartup\0"
    "NimbaraAuthToken\0NimbaraAuthURL\0RCOnShowExtendedKeyboard\0SkinShowTransparent\0"
    "RCAreaMonitor\0RCPictureProgressive\0NimbaraNameType\0enable_dpi_optimization\0";
constexpr char kAttributeDisplayNames[] =
    "Description\0Address\0Name\0Comment\0Wake-on-LAN station\0Username\0Password\0Domain\0"
    "Gateway username\0Gateway password\0Gateway domain\0Year\0Month\0Day\0Hour\0Minute\0"
    "Second\0Hundreth\0Duration\0Watermark\0Startup position X\0Startup position Y\0"
    "Startup width\0Startup height\0Profile\0Window-mode\0Size enabled\0Keyboard locked\0"
    "Screen blanked\0Sound transferred\0Keyboard-mode\0Use Guest keyboard layout\0"
    "Transfer special keys\0Mouse-mode\0Display Host mouse movements\0Compression level\0"
    "Graphics-mode\0Graphics disable acc bitmaps\0Graphics cache size\0"
    "Preferred encryption\0Graphics optimize\0Graphics optimize-mode\0Disable wallpaper\0"
    "Disable screensaver\0Disable animation\0Disable full-window-drag\0"
    "Disable Active Desktop\0Record session\0Custom description\0Custom command\0Fit\0"
    "Bitmap colors\0DOSbox font\0Use system font\0DOSbox font height\0DOSbox font width\0"
    "Use current credentials on Host\0Use current credentials on Gateway\0"
    "Disable viewport\0Suspend connection\0Dialup-mode\0Session-type\0Session-parameter\0"
    "Disable Vista Aero\0Version Year\0Version Day\0Major Version\0Minor Version\0"
    "Protection Password\0SkinMethod\0SkinSpecificModelID\0AutoTakeControl\0RCAreaMethod\0"
    "RCAreaLeft\0RCAreaTop\0RCAreaRight\0RCAreaBottom\0RCPictureQuality\0"
    "RCOnScreenMouseSize\0RCOnScreenKeyboardAtStartup\0NimbaraAuthToken\0NimbaraAuthURL\0"
    "RC On Show Extended Keyboard\0Skin Show Transparent\0RCAreaMonitor\0"
    "RCPictureProgressive\0Nimbara Name Type\0Enable DPI Optimization\0";
constexpr char kValueNames[] =
    "wm_window\0wm_full\0wm_mini\0wm_maxi\0kb_remote\0kb_local\0kb_none\0mo_remote\0mo_local\0"
    "mo_none\0cp_auto\0cp_none\0cp_low\0cp_high\0gr_commands\0gr_bitmaps\0cs_auto\0cs_none\0"
    "cs_256\0cs_512\0cs_1024\0cs_1536\0cs_2048\0cs_3072\0cs_4096\0cs_6144\0cs_8192\0"
    "cs_10240\0en_compatible\0en_none\0en_dataintegrity\0en_keyboard\0"
    "en_dataintegrityandkeyboard\0en_high\0en_veryhigh\0gr_opt_always\0gr_opt_onlyhigh\0"
    "gr_opt_never\0gr_opt_full\0gr_opt_custom\0fit_window_to_host\0fit_host_to_window\0"
    "fit_none\0bc_actual\0bc_256\0bc_16\0bc_2\0dial_no\0dial_cmgr\0dial_ras\0stype_def\0"
    "stype_rm\0stype_rc\0stype_qfm\0stype_chat\0stype_msg\0stype_inv\0stype_run\0stype_sys\0"
    "stype_log\0stype_res\0stype_shu\0stype_wak\0stype_lck\0stype_notgh\0cs_20480\0"
    "cs_30720\0";
constexpr char kValueDisplayNames[] =
    "Window-mode Window\0Window-mode Full\0Window-mode Mini\0Window-mode Maxi\0"
    "Send all keyboard events\0Don't send special keys\0No keyboard control\0"
    "Send all mouse events\0Send mouse clicks and drags only \0No mouse control\0"
    "Compression auto\0Compression none\0Compression low\0Compression high\0"
    "Graphics as commands\0Graphics as bitmaps\0Cachesize auto\0Cachesize none\0"
    "Cachesize 256\0Cachesize 512\0Cachesize 1024\0Cachesize 1536\0Cachesize 2048\0"
    "Cachesize 3072\0Cachesize 4096\0Cachesize 6144\0Cachesize 8192\0Cachesize 10240\0"
    "Encryption 6.x compatible\0Encryption none\0Encryption data integrity\0"
    "Encryption keyboard\0Encryption data integrity and keyboard\0Encryption high\0"
    "Encryption very high\0Graphics optimize always\0Graphics optimize only high\0"
    "Graphics optimize never\0Graphics optimize full\0Graphics optimize custom\0"
    "Fit window to Host\0Fit Host to window\0No fitting\0Bitmap colors actual\0"
    "Bitmap colors 256\0Bitmap colors 16\0Bitmap colors 2\0No dialup\0"
    "Dialup using Connection Manager\0Dialup using RAS\0Use default session type\0"
    "Remote manage\0Remote control\0File transfer\0Chat\0Send message\0Get inventory\0"
    "Run program\0Any system command\0Log off\0Restart\0Shut down\0Wake-on-LAN\0"
    "Lock computer\0Nothing\0Cachesize 20480\0Cachesize 30720\0";

constexpr char kLegacyRoot[] = "kovra_phonebookentry";
constexpr char kCurrentRoot[] = "pelgar_phonebookentry";

KxPhonebookMessageSink g_sink = nullptr;

void Show(std::int32_t id) {
  if (g_sink) g_sink(id);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Schema look-ups

std::int32_t kx_pb::ElementOf(std::int32_t attribute) {
  std::size_t count = 0;
  const Row* rows = Rows(&count);
  for (std::size_t i = 0; i < count; ++i) {
    if (rows[i].id == attribute) return rows[i].element;
  }
  return 0;
}

const char* kx_pb::AttributeName(std::int32_t attribute) {
  return KxXmlNameAt(kAttributeNames, attribute);
}

bool kx_pb::IsUserBoundSecret(std::int32_t attribute) {
  std::size_t count = 0;
  const Row* rows = Rows(&count);
  for (std::size_t i = 0; i < count; ++i) {
    if (rows[i].id == attribute) {
      return (rows[i].flags & (kKxXmlAttrSecret | kKxXmlAttrObscuredOnly)) == kKxXmlAttrSecret;
    }
  }
  return false;
}

void KxSetPhonebookMessageSink(KxPhonebookMessageSink sink) { g_sink = sink; }

// ---------------------------------------------------------------------------------------
// The document

KxXmlConfigPhbook::KxXmlConfigPhbook() {
  SetNameLists(0, kTagNames, kAttributeNames, kValueNames);
  SetNameLists(1, kTagDisplayNames, kAttributeDisplayNames, kValueDisplayNames);
  SetListSet(0);
  syntaxResult_ = KxXmlConfigPhbook::BuildSyntax();
  SetNameMode(kKxXmlNamesNames);
  SetUserBoundSecrets(true);
}

const char* KxXmlConfigPhbook::GetClassName() const { return "KovraPhonebookEntry"; }

const char* KxXmlConfigPhbook::TagDisplayNames() { return kTagDisplayNames; }
const char* KxXmlConfigPhbook::AttributeDisplayNames() { return kAttributeDisplayNames; }
const char* KxXmlConfigPhbook::ValueDisplayNames() { return kValueDisplayNames; }

DWORD KxXmlConfigPhbook::BuildSyntax() {
  if (DWORD result = KxXmlConfig::BuildSyntax()) return result;
  KxXmlTagSyntax* root = syntaxRoot_->AddChild(kRoot, 7);
  if (!root) return kKxXmlResultMemory;
  std::size_t count = 0;
  const Row* rows = Rows(&count);
  for (std::int32_t tag : kElementOrder) {
    KxXmlTagSyntax* element = root->AddChild(tag, 3);
    if (!element) return kKxXmlResultMemory;
    for (std::size_t i = 0; i < count; ++i) {
      const Row& row = rows[i];
      if (row.element != tag) continue;
      KxXmlAttributeSyntax* added = nullptr;
      switch (row.kind) {
        case Kind::Number:
          added = element->AddNumberAttribute(row.id, row.number, row.flags);
          break;
        case Kind::Flag:
          added = element->AddBoolAttribute(row.id, row.number != 0, row.flags);
          break;
        case Kind::Text:
          added = element->AddStringAttribute(row.id, row.text, row.flags);
          break;
        case Kind::Choice:
          added = element->AddEnumAttribute(row.id, row.choices.values, row.choices.count,
                                            row.flags);
          break;
      }
      if (!added) return kKxXmlResultMemory;
      if (row.minimum != kNoLimit) added->SetReferenceNumber(row.minimum);
      if (row.maximum != kNoLimit) added->SetExtraNumber(row.maximum);
    }
  }
  return 0;
}

DWORD KxXmlConfigPhbook::CreateDefault() {
  if (DWORD result = KxXmlConfig::CreateDefault()) return result;
  // A new entry holds its texts at their defaults without writing them: only those the
  // schema always writes stay as attributes (the getters give the default of the rest).
  KxXmlTagInstance* root = GetRootElement();
  for (std::uint32_t e = 0; root && e < root->ChildCount(); ++e) {
    KxXmlTagInstance* element = root->GetChildAt(e);
    for (std::uint32_t i = element->StringAttributeCount(); i-- > 0;) {
      KxXmlAttributeString* text = element->GetStringAttributeAt(i);
      if (text->GetSyntax() && !text->GetSyntax()->IsRequired()) {
        delete element->RemoveStringAttributeAt(i);
      }
    }
  }
  return 0;
}

KxXmlTagInstance* KxXmlConfigPhbook::Element(std::int32_t tag) const {
  KxXmlTagInstance* root = GetRootElement();
  return root ? root->FindChild(tag) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Shared helpers

namespace {

KxXmlTagInstance* ElementFor(const KxXmlConfigPhbook* document, std::int32_t attribute) {
  return document ? document->Element(ElementOf(attribute)) : nullptr;
}

KxXmlAttributeSyntax* SyntaxFor(const KxXmlTagInstance* element, std::int32_t attribute,
                                bool numeric) {
  if (!element || !element->GetSyntax()) return nullptr;
  return numeric ? element->GetSyntax()->FindNumberAttributeSyntax(attribute)
                 : element->GetSyntax()->FindStringAttributeSyntax(attribute);
}

}  // namespace

std::int32_t KxPbGetNumber(const KxXmlConfigPhbook* document, std::int32_t attribute,
                           std::int32_t fallback) {
  const KxXmlTagInstance* element = ElementFor(document, attribute);
  if (!element) return fallback;
  if (const KxXmlAttributeNumber* value = element->FindNumberAttribute(attribute)) {
    return value->GetValue();
  }
  const KxXmlAttributeSyntax* syntax = SyntaxFor(element, attribute, true);
  if (syntax && syntax->GetKind() == kKxXmlKindNumber) return syntax->GetDefaultNumber();
  return fallback;
}

bool KxPbHasAttribute(const KxXmlConfigPhbook* document, std::int32_t attribute) {
  const KxXmlTagInstance* element = ElementFor(document, attribute);
  return element && (element->FindNumberAttribute(attribute) ||
                     element->FindStringAttribute(attribute));
}

bool KxPbSetNumber(KxXmlConfigPhbook* document, std::int32_t attribute, std::int32_t value) {
  return KxXmlSetNumberCreate(ElementFor(document, attribute), attribute, value);
}

std::int32_t KxPbGetChoice(const KxXmlConfigPhbook* document, std::int32_t attribute,
                           std::int32_t unset) {
  const KxXmlTagInstance* element = ElementFor(document, attribute);
  const KxXmlAttributeNumber* value = element ? element->FindNumberAttribute(attribute) : nullptr;
  if (!value) return -1;
  return value->IsSet() ? value->GetEnumValueId() : unset;
}

bool KxPbSetChoice(KxXmlConfigPhbook* document, std::int32_t attribute, std::int32_t valueId) {
  KxXmlTagInstance* element = ElementFor(document, attribute);
  if (!element) return false;
  KxXmlAttributeNumber* value = element->FindNumberAttribute(attribute);
  if (!value) {
    KxXmlAttributeSyntax* syntax = SyntaxFor(element, attribute, true);
    if (!syntax || syntax->FindEnumIndex(valueId) < 0) return false;
    value = new (std::nothrow) KxXmlAttributeNumber(syntax);
    if (!value) return false;
    if (!element->AddNumberAttribute(value)) {
      delete value;
      return false;
    }
  }
  return value->SelectEnumValue(valueId) >= 0;
}

const KxString* KxPbGetText(const KxXmlConfigPhbook* document, std::int32_t attribute) {
  const KxXmlTagInstance* element = ElementFor(document, attribute);
  if (!element) return nullptr;
  if (const KxXmlAttributeString* value = element->FindStringAttribute(attribute)) {
    return value->GetText();
  }
  const KxXmlAttributeSyntax* syntax = SyntaxFor(element, attribute, false);
  return syntax ? &syntax->GetDefaultText() : nullptr;
}

bool KxPbSetText(KxXmlConfigPhbook* document, std::int32_t attribute, const KxString& text) {
  KxXmlTagInstance* element = ElementFor(document, attribute);
  if (!element) return false;
  if (KxXmlAttributeString* value = element->FindStringAttribute(attribute)) {
    value->SetText(text);
    return true;
  }
  KxXmlAttributeSyntax* syntax = SyntaxFor(element, attribute, false);
  return syntax && KxXmlCreateStringAttribute(element, syntax, text) != nullptr;
}

// ---------------------------------------------------------------------------------------
// Legacy root

namespace {

bool ReadRaw(const char* path, std::string* out) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  char chunk[8192];
  bool ok = true;
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    out->append(chunk, got);
    if (got < sizeof chunk) {
      ok = !std::ferror(file);
      break;
    }
  }
  std::fclose(file);
  return ok;
}

bool IsNameEnd(char c) {
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the root's name starts in its opening tag and in its closing tag, whatever it is;
// false when either tag cannot be found.
bool FindRootNames(const std::string& text, std::size_t* open, std::size_t* close,
                   std::size_t* openLength, std::size_t* closeLength) {
  std::size_t p = 0;
  for (;;) {
    p = text.find('<', p);
    if (p == std::string::npos || p + 1 >= text.size()) return false;
    const char next = text[p + 1];
    if (next == '?' || next == '!') {
      const char* end = KxXmlTagEnd(text.c_str() + p + 1);
      if (!end) return false;
      p = static_cast<std::size_t>(end - text.c_str()) + 1;
      continue;
    }
    break;
  }
  *open = p + 1;
  std::size_t e = *open;
  while (e < text.size() && !IsNameEnd(text[e])) ++e;
  *openLength = e - *open;
  // The last tag of the text: values never hold a raw '<', so the last one starts it.
  const std::size_t last = text.rfind('<');
  if (last == std::string::npos || last <= p || last + 1 >= text.size() || text[last + 1] != '/') {
    return false;
  }
  *close = last + 2;
  e = *close;
  while (e < text.size() && !IsNameEnd(text[e])) ++e;
  *closeLength = e - *close;
  return true;
}

bool FileHasLegacyRoot(const char* path) {
  std::string text;
  if (!ReadRaw(path, &text)) return false;
  std::size_t open = 0, close = 0, openLength = 0, closeLength = 0;
  if (!FindRootNames(text, &open, &close, &openLength, &closeLength)) return false;
  return text.compare(open, openLength, kLegacyRoot) == 0;
}

}  // namespace

bool KxPhonebookMigrateLegacyRoot(const char* path) {
  if (!path || !*path) return false;
  std::string text;
  if (!ReadRaw(path, &text)) return false;
  std::size_t open = 0, close = 0, openLength = 0, closeLength = 0;
  if (!FindRootNames(text, &open, &close, &openLength, &closeLength)) return false;
  const std::size_t legacy = sizeof kLegacyRoot - 1;
  if (open == close || openLength != legacy || closeLength != legacy ||
      text.compare(open, legacy, kLegacyRoot) != 0 ||
      text.compare(close, legacy, kLegacyRoot) != 0) {
    return false;
  }
  std::string migrated;
  migrated.reserve(text.size() + 2);
  migrated.append(text, 0, open);
  migrated.append(kCurrentRoot);
  migrated.append(text, open + legacy, close - open - legacy);
  migrated.append(kCurrentRoot);
  migrated.append(text, close + legacy, std::string::npos);
  KxWipe(text.data(), text.size());

  std::string temporary;
  std::string target;
  std::FILE* file = KxXmlCreateReplacement(path, &temporary, &target);
  bool ok = file != nullptr;
  if (ok) {
    ok = std::fwrite(migrated.data(), 1, migrated.size(), file) == migrated.size() &&
         std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    ok = (std::fclose(file) == 0) && ok;
    if (ok) {
      ok = KxXmlCommitReplacement(temporary, target);
    } else {
      unlink(temporary.c_str());
    }
  }
  KxWipe(migrated.data(), migrated.size());
  return ok;
}

// ---------------------------------------------------------------------------------------
// PhonebookEntry: load and save

PhonebookEntry::PhonebookEntry(const KxString& path, bool reportNotFound) {
  constructorResult_ = Load(&path, nullptr, reportNotFound);
}

PhonebookEntry::~PhonebookEntry() { Close(); }

void PhonebookEntry::Close() {
  delete document_;
  document_ = nullptr;
}

DWORD PhonebookEntry::Load(const char* pathUtf8, const char* fallbackUtf8, bool reportNotFound) {
  KxString path(pathUtf8 ? pathUtf8 : "", true);
  KxString fallback(fallbackUtf8 ? fallbackUtf8 : "", true);
  return Load(pathUtf8 ? &path : nullptr, fallbackUtf8 ? &fallback : nullptr, reportNotFound);
}

DWORD PhonebookEntry::Load(const KxString* path, const KxString* fallback, bool reportNotFound) {
  DWORD result = kKxPbNotFound;
  if (path && !path->IsEmpty()) {
    result = LoadOne(*path, reportNotFound);
  } else {
    Close();
    document_ = new (std::nothrow) KxXmlConfigPhbook();
    if (!document_ || document_->GetSyntaxResult()) {
      Close();
      return kKxPbNoMemory;
    }
    document_->CreateDefault();
  }
  if (result == kKxPbNotFound && fallback && !fallback->IsEmpty()) {
    return Load(fallback, nullptr, reportNotFound);
  }
  return result;
}

DWORD PhonebookEntry::LoadOne(const KxString& path, bool reportNotFound) {
  Close();
  unreadableSecret_ = false;
  resaved_ = false;
  document_ = new (std::nothrow) KxXmlConfigPhbook();
  if (!document_ || document_->GetSyntaxResult()) {
    Close();
    return kKxPbNoMemory;
  }
  document_->SetListSet(0);
  document_->SetNameMode(kKxXmlNamesNames);
  const char* file = path.GetUtf8();
  DWORD result = document_->Load(file);
  if (result != 0 && result != kKxPbNotFound && result != kKxPbNoMemory &&
      FileHasLegacyRoot(file)) {
    if (!KxPhonebookMigrateLegacyRoot(file)) {
      Show(kKxPbMsgCannotLoad);
      document_->CreateDefault();
      return result;
    }
    result = document_->Load(file);
  }
  if (result == 0) {
    unreadableSecret_ = document_->GetSealedSecretsRead() != 0;
    if (document_->GetUnboundSecretsRead() != 0) resaved_ = Save(path, false);
    return 0;
  }
  if (result == kKxPbNotFound) {
    if (reportNotFound) Show(kKxPbMsgNotFound);
  } else {
    Show(kKxPbMsgCannotLoad);
  }
  if (document_->CreateDefault() == kKxXmlResultMemory) {
    Close();
    return kKxPbNoMemory;
  }
  return result;
}

bool PhonebookEntry::Save(const char* pathUtf8, bool reportFailure) {
  return Save(KxString(pathUtf8 ? pathUtf8 : "", true), reportFailure);
}

bool PhonebookEntry::Save(const KxString& path, bool reportFailure) {
  if (!document_ || path.IsEmpty()) {
    if (reportFailure) Show(kKxPbMsgCannotSave);
    return false;
  }
  // Secrets never go out in the clear, whatever the file that was read asked for; the
  // passwords are bound to the user by the document itself, and a password that cannot be
  // bound fails the write.
  if (document_->GetWriteEncodingMode() == kKxXmlEncodeNone) {
    document_->SetWriteEncodingMode(kKxXmlEncodeSecret);
  }
  const bool ok = document_->WriteFile(path.GetUtf8(), kKxXmlValueRecord) == 0;
  if (!ok && reportFailure) Show(kKxPbMsgCannotSave);
  return ok;
}

// ---------------------------------------------------------------------------------------
// PhonebookEntry: accessors

namespace {

KxString TextOf(const KxXmlConfigPhbook* document, std::int32_t attribute) {
  const KxString* text = KxPbGetText(document, attribute);
  return text ? KxString(*text) : KxString();
}

bool FlagOf(const KxXmlConfigPhbook* document, std::int32_t attribute, bool fallback) {
  if (!document) return fallback;
  return KxPbGetNumber(document, attribute, 0) != 0;
}

}  // namespace

KxString PhonebookEntry::GetAddress() const {
  KxString address = TextOf(document_, kAddress);
  if (address.IsEmpty()) return TextOf(document_, kName);
  return address;
}
KxString PhonebookEntry::GetHostName() const { return TextOf(document_, kName); }
KxString PhonebookEntry::GetProfileName() const { return TextOf(document_, kProfile); }
KxString PhonebookEntry::GetDescription() const { return TextOf(document_, kDescription); }
KxString PhonebookEntry::GetComment() const { return TextOf(document_, kComment); }
bool PhonebookEntry::SetAddress(const KxString& text) {
  return KxPbSetText(document_, kAddress, text);
}
bool PhonebookEntry::SetDescription(const KxString& text) {
  return KxPbSetText(document_, kDescription, text);
}
bool PhonebookEntry::SetProfileName(const KxString& text) {
  return KxPbSetText(document_, kProfile, text);
}
bool PhonebookEntry::SetComment(const KxString& text) {
  return KxPbSetText(document_, kComment, text);
}

bool PhonebookEntry::GetLogin(KxString& user, KxPasswordString& password, KxString& domain,
                              bool& useCurrent) const {
  password.Free();
  if (!document_ || unreadableSecret_) return false;
  user = TextOf(document_, kUsername);
  domain = TextOf(document_, kDomain);
  const KxString* secret = KxPbGetText(document_, kPassword);
  password.SetWide(secret && secret->GetWide() ? secret->GetWide()
                                               : reinterpret_cast<const WCHAR*>(u""));
  useCurrent = KxPbHasAttribute(document_, kUseCurrCre) && KxPbGetNumber(document_, kUseCurrCre, 0);
  return true;
}

bool PhonebookEntry::SetLogin(const KxString& user, const KxPasswordString& password,
                              const KxString& domain, bool useCurrent) {
  if (!document_) return false;
  KxString plain;
  if (const WCHAR* wide = password.GetWide()) plain.SetWide(wide);
  const bool ok = KxPbSetText(document_, kUsername, user) &&
                  KxPbSetText(document_, kPassword, plain) &&
                  KxPbSetText(document_, kDomain, domain) &&
                  KxPbSetNumber(document_, kUseCurrCre, useCurrent ? 1 : 0);
  plain.Free();
  if (ok) unreadableSecret_ = false;
  return ok;
}

DWORD PhonebookEntry::GetWindowStyle() const {
  switch (KxPbGetChoice(document_, kWindowMode, kWmWindow)) {
    case kWmFull: return kKxPbStyleFull;
    case kWmMini: return kKxPbStyleMinimized;
    case kWmMaxi: return kKxPbStyleMaximized;
    default: return kKxPbStyleWindow;
  }
}

bool PhonebookEntry::SetWindowStyle(DWORD style) {
  std::int32_t value = kWmWindow;
  if (style == kKxPbStyleFull) value = kWmFull;
  else if (style == kKxPbStyleMaximized) value = kWmMaxi;
  else if (style == kKxPbStyleMinimized) value = kWmMini;
  return KxPbSetChoice(document_, kWindowMode, value);
}

bool PhonebookEntry::GetStartupRect(std::int32_t& x, std::int32_t& y, std::int32_t& width,
                                    std::int32_t& height) const {
  if (!document_) {
    x = y = width = height = 0;
    return false;
  }
  x = KxPbGetNumber(document_, kStartupPosX, 0);
  y = KxPbGetNumber(document_, kStartupPosY, 0);
  width = std::clamp(KxPbGetNumber(document_, kStartupWidth, 640), 50, 65535);
  height = std::clamp(KxPbGetNumber(document_, kStartupHeight, 480), 50, 65535);
  return KxPbGetNumber(document_, kSizeEnabled, 0) != 0;
}

bool PhonebookEntry::SetStartupRect(std::int32_t x, std::int32_t y, std::int32_t width,
                                    std::int32_t height, bool enabled) {
  if (!document_) return false;
  bool ok = KxPbSetNumber(document_, kStartupPosX, x) && KxPbSetNumber(document_, kStartupPosY, y);
  if (width >= 0) ok = KxPbSetNumber(document_, kStartupWidth, width) && ok;
  if (height >= 0) ok = KxPbSetNumber(document_, kStartupHeight, height) && ok;
  return KxPbSetNumber(document_, kSizeEnabled, enabled ? 1 : 0) && ok;
}

bool PhonebookEntry::GetKeyboardLocked() const { return FlagOf(document_, kKeyboardLocked, false); }
bool PhonebookEntry::SetKeyboardLocked(bool on) { return KxPbSetNumber(document_, kKeyboardLocked, on); }
bool PhonebookEntry::GetScreenBlanked() const { return FlagOf(document_, kScreenBlanked, false); }
bool PhonebookEntry::SetScreenBlanked(bool on) { return KxPbSetNumber(document_, kScreenBlanked, on); }
bool PhonebookEntry::GetSuspendConnection() const { return FlagOf(document_, kSuscon, false); }
bool PhonebookEntry::SetSuspendConnection(bool on) { return KxPbSetNumber(document_, kSuscon, on); }
bool PhonebookEntry::GetRecordSession() const { return FlagOf(document_, kRecordSession, false); }
bool PhonebookEntry::SetRecordSession(bool on) { return KxPbSetNumber(document_, kRecordSession, on); }
bool PhonebookEntry::GetPictureProgressive() const {
  return FlagOf(document_, kRcPictureProgressive, false);
}
bool PhonebookEntry::SetPictureProgressive(bool on) {
  return KxPbSetNumber(document_, kRcPictureProgressive, on);
}
bool PhonebookEntry::GetSkinShowTransparent() const {
  return FlagOf(document_, kSkinShowTransparent, false);
}
bool PhonebookEntry::SetSkinShowTransparent(bool on) {
  return KxPbSetNumber(document_, kSkinShowTransparent, on);
}
bool PhonebookEntry::GetUseGuestKeyboardLayout() const {
  return FlagOf(document_, kUseGuestKeyboardLayout, true);
}
bool PhonebookEntry::SetUseGuestKeyboardLayout(bool on) {
  return KxPbSetNumber(document_, kUseGuestKeyboardLayout, on);
}
bool PhonebookEntry::GetDisplayHostMouseMovements() const {
  return FlagOf(document_, kDisplayHostMouseMovements, true);
}
bool PhonebookEntry::SetDisplayHostMouseMovements(bool on) {
  return KxPbSetNumber(document_, kDisplayHostMouseMovements, on);
}

std::int32_t PhonebookEntry::GetSkinMethod() const {
  if (!document_) return 1;
  const std::int32_t method = KxPbGetNumber(document_, kSkinMethod, 1);
  return method >= 0 && method <= 2 ? method : 1;
}
bool PhonebookEntry::SetSkinMethod(std::int32_t method) {
  return KxPbSetNumber(document_, kSkinMethod, method);
}
KxString PhonebookEntry::GetSkinModelId() const { return TextOf(document_, kSkinSpecificModelId); }
bool PhonebookEntry::SetSkinModelId(const KxString& text) {
  return KxPbSetText(document_, kSkinSpecificModelId, text);
}

std::int32_t PhonebookEntry::GetKeyboardMode() const {
  switch (KxPbGetChoice(document_, kKeyboardMode, kKbRemote)) {
    case kKbLocal: return 0;
    case kKbNone: return 2;
    default: return 1;
  }
}
bool PhonebookEntry::SetKeyboardMode(std::int32_t mode) {
  return KxPbSetChoice(document_, kKeyboardMode,
                       mode == 0 ? kKbLocal : mode == 2 ? kKbNone : kKbRemote);
}
std::int32_t PhonebookEntry::GetMouseMode() const {
  switch (KxPbGetChoice(document_, kMouseMode, kMoRemote)) {
    case kMoLocal: return 0;
    case kMoNone: return 2;
    default: return 1;
  }
}
bool PhonebookEntry::SetMouseMode(std::int32_t mode) {
  return KxPbSetChoice(document_, kMouseMode,
                       mode == 0 ? kMoLocal : mode == 2 ? kMoNone : kMoRemote);
}
std::int32_t PhonebookEntry::GetFitMode() const {
  switch (KxPbGetChoice(document_, kFit, kFitWindowToHost)) {
    case kFitHostToWindow: return 1;
    case kFitNone: return 2;
    default: return 0;
  }
}
bool PhonebookEntry::SetFitMode(std::int32_t mode) {
  return KxPbSetChoice(document_, kFit,
                       mode == 1 ? kFitHostToWindow : mode == 2 ? kFitNone : kFitWindowToHost);
}

std::int32_t PhonebookEntry::GetPictureQualityLevel() const {
  if (!document_) return 0;
  if (KxPbHasAttribute(document_, kRcPictureQuality)) {
    const std::int32_t q = KxPbGetNumber(document_, kRcPictureQuality, 0);
    if (q != 0) return q >= 80 ? 1 : q >= 50 ? 2 : 3;
  }
  return KxPbGetChoice(document_, kBitmapColors, kBcActual) == kBcActual ? 0 : 4;
}

bool PhonebookEntry::SetPictureQualityLevel(std::int32_t level) {
  if (!document_) return false;
  std::int32_t quality = 0;
  std::int32_t colors = kBcActual;
  switch (level) {
    case 0: quality = 0; break;
    case 1: quality = 80; break;
    case 2: quality = 50; break;
    case 3: quality = 20; break;
    default: colors = kBc256; break;
  }
  return KxPbSetNumber(document_, kRcPictureQuality, quality) &&
         KxPbSetChoice(document_, kBitmapColors, colors);
}

bool PhonebookEntry::GetRemoteControlArea(std::uint16_t& method, std::int32_t& monitor,
                                          std::int32_t& left, std::int32_t& top,
                                          std::int32_t& width, std::int32_t& height) const {
  if (!document_) {
    method = 0;
    monitor = 1;
    left = top = 0;
    width = 1024;
    height = 768;
    return false;
  }
  method = 0;
  left = top = 0;
  std::int32_t right = 32767;
  std::int32_t bottom = 32767;
  monitor = 0;
  if (KxPbHasAttribute(document_, kRcAreaMethod)) {
    method = static_cast<std::uint16_t>(KxPbGetNumber(document_, kRcAreaMethod, 0));
    if (KxPbHasAttribute(document_, kRcAreaLeft)) left = KxPbGetNumber(document_, kRcAreaLeft, 0);
    if (KxPbHasAttribute(document_, kRcAreaTop)) top = KxPbGetNumber(document_, kRcAreaTop, 0);
    if (KxPbHasAttribute(document_, kRcAreaRight)) right = KxPbGetNumber(document_, kRcAreaRight, 0);
    if (KxPbHasAttribute(document_, kRcAreaBottom)) {
      bottom = KxPbGetNumber(document_, kRcAreaBottom, 0);
    }
    if (KxPbHasAttribute(document_, kRcAreaMonitor)) {
      monitor = KxPbGetNumber(document_, kRcAreaMonitor, 0);
    }
  }
  width = static_cast<std::int32_t>(static_cast<std::uint32_t>(right) -
                                    static_cast<std::uint32_t>(left));
  height = static_cast<std::int32_t>(static_cast<std::uint32_t>(bottom) -
                                     static_cast<std::uint32_t>(top));
  if (width == 0) width = 1024;
  if (height == 0) height = 768;
  return true;
}

bool PhonebookEntry::SetRemoteControlArea(std::int32_t method, std::int32_t monitor,
                                          std::int32_t left, std::int32_t top,
                                          std::int32_t width, std::int32_t height) {
  if (!document_) return false;
  if (method < 0 || method > 2) return true;
  const auto add = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  return KxPbSetNumber(document_, kRcAreaMethod, method) &&
         KxPbSetNumber(document_, kRcAreaLeft, left) &&
         KxPbSetNumber(document_, kRcAreaTop, top) &&
         KxPbSetNumber(document_, kRcAreaRight, add(left, width)) &&
         KxPbSetNumber(document_, kRcAreaBottom, add(top, height)) &&
         KxPbSetNumber(document_, kRcAreaMonitor, monitor);
}

std::int32_t PhonebookEntry::GetCacheSize() const {
  if (!document_) return 0;
  switch (KxPbGetChoice(document_, kCacheSize, kCs20480)) {
    case kCsNone: return 0;
    case kCs256: return 256;
    case kCs512: return 512;
    case kCs1024: return 1024;
    case kCs1536: return 1536;
    case kCs2048: return 2048;
    case kCs3072: return 3072;
    case kCs4096: return 4096;
    case kCs6144: return 6144;
    case kCs8192: return 8192;
    case kCs10240: return 10240;
    case kCs30720: return 30720;
    default: return 20480;
  }
}

std::int32_t PhonebookEntry::GetPreferredEncryption() const {
  if (!document_) return 0;
  switch (KxPbGetChoice(document_, kPreferredEncryption, kEnVeryHigh)) {
    case kEnCompatible: return 0;
    case kEnNone: return 1;
    case kEnDataIntegrity: return 2;
    case kEnKeyboard: return 3;
    case kEnDataIntegrityAndKeyboard: return 4;
    case kEnHigh: return 5;
    default: return 6;
  }
}

bool PhonebookEntry::SetPreferredEncryption(std::int32_t level) {
  static constexpr std::int32_t kByLevel[] = {kEnCompatible, kEnNone, kEnDataIntegrity,
                                              kEnKeyboard, kEnDataIntegrityAndKeyboard, kEnHigh};
  return KxPbSetChoice(document_, kPreferredEncryption,
                       level >= 0 && level <= 5 ? kByLevel[level] : kEnVeryHigh);
}

namespace {
constexpr std::int32_t kDesktopFlags[7] = {kDisableWallpaper,      kDisableScreensaver,
                                           kDisableAnimation,      kDisableFullWindowDrag,
                                           kDisableActiveDesktop,  kDisableVistaAero,
                                           kEnableDpiOptimization};
}  // namespace

bool PhonebookEntry::GetDesktopOptions(bool options[9]) const {
  if (!document_) return false;
  options[0] = KxPbGetChoice(document_, kGraphicsOptimize, kGrOptAlways) == kGrOptAlways;
  options[1] = KxPbGetChoice(document_, kGraphicsOptimizeMode, kGrOptCustom) == kGrOptFull;
  for (int i = 0; i < 7; ++i) options[2 + i] = KxPbGetNumber(document_, kDesktopFlags[i], 0) != 0;
  return true;
}

bool PhonebookEntry::SetDesktopOptions(const bool options[9]) {
  if (!document_) return false;
  bool ok = KxPbSetChoice(document_, kGraphicsOptimize, options[0] ? kGrOptAlways : kGrOptNever);
  ok = KxPbSetChoice(document_, kGraphicsOptimizeMode, options[1] ? kGrOptFull : kGrOptCustom) && ok;
  for (int i = 0; i < 7; ++i) ok = KxPbSetNumber(document_, kDesktopFlags[i], options[2 + i]) && ok;
  return ok;
}

DWORD PhonebookEntry::GetDesktopOptimizationFlags() const {
  bool options[9] = {};
  if (!GetDesktopOptions(options)) return 0x3ffff;
  if (!options[0]) return 0;
  if (options[1]) return 0x3ffff;
  static constexpr DWORD kBits[7] = {2, 4, 0x37de8, 0x10, 0x200, 0x8000, 0x40000};
  DWORD flags = 0;
  for (int i = 0; i < 7; ++i) {
    if (options[2 + i]) flags |= kBits[i];
  }
  return flags;
}
