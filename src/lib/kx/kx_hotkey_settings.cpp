#include "lib/kx/kx_hotkey_settings.h"

#include <cstring>

#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_model.h"

namespace {

struct KeyName {
  std::uint8_t key;
  const char* name;
};

constexpr KeyName kKeyNames[] = {
    {0x21, "PgUp"},  {0x22, "PgDn"}, {0x23, "End"},   {0x24, "Home"},
    {0x25, "Left"},  {0x26, "Up"},   {0x27, "Right"}, {0x28, "Down"},
    {0x2C, "Snapshot"}, {0x2D, "Ins"}, {0x2E, "Del"},
};

constexpr std::uint8_t kF1 = 0x70;
constexpr std::uint8_t kF12 = 0x7B;
// The function keys read as this plus their number.
constexpr int kFunctionKeyBase = 111;

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a;
    char y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return *a == *b;
}

bool ContainsAnyOf(const char* text, const char* spellings[3]) {
  for (int i = 0; i < 3; ++i) {
    if (std::strstr(text, spellings[i])) return true;
  }
  return false;
}

// The key of a name, 0 when it names none.
std::uint8_t KeyOfName(const char* name) {
  const std::size_t length = std::strlen(name);
  if (length == 1) return static_cast<std::uint8_t>(name[0]);
  if ((length == 2 || length == 3) && (name[0] == 'F' || name[0] == 'f')) {
    // Only a number after the F names a function key; "Fx" names nothing.
    int number = 0;
    for (const char* p = name + 1; *p; ++p) {
      if (*p < '0' || *p > '9') return 0;
      number = number * 10 + (*p - '0');
    }
    return static_cast<std::uint8_t>(kFunctionKeyBase + number);
  }
  for (const KeyName& entry : kKeyNames) {
    if (EqualsNoCase(name, entry.name)) return entry.key;
  }
  return 0;
}

// configuration/connect of the installed document, walked by hand so that the document's
// cursor, which belongs to its other users, stays where it is.
KxXmlTagInstance* FindConnect() {
  const KxXmlConfig* document = KxGetXmlConfigKovraGuest();
  const KxXmlTagInstance* root = document ? document->GetRootElement() : nullptr;
  const KxXmlTagInstance* configuration = root ? root->FindChild(kKxGuestConnectPath[0]) : nullptr;
  return configuration ? configuration->FindChild(kKxGuestConnectPath[1]) : nullptr;
}

KxXmlTagInstance* EnsureConnect() {
  KxXmlConfig* document = KxGetXmlConfigKovraGuest();
  return document ? KxXmlConfigEnsurePath(document, kKxGuestConnectPath, 2) : nullptr;
}

const KxString* FindText(std::int32_t attribute) {
  const KxXmlTagInstance* connect = FindConnect();
  const KxXmlAttributeString* value = connect ? connect->FindStringAttribute(attribute) : nullptr;
  return value ? value->GetText() : nullptr;
}

bool StoreText(std::int32_t attribute, const KxString& text) {
  KxXmlTagInstance* connect = EnsureConnect();
  if (!connect) return false;
  if (KxXmlAttributeString* existing = connect->FindStringAttribute(attribute)) {
    existing->SetText(text);
    return true;
  }
  KxXmlAttributeSyntax* syntax = connect->GetSyntax()
                                     ? connect->GetSyntax()->FindStringAttributeSyntax(attribute)
                                     : nullptr;
  return syntax && KxXmlCreateStringAttribute(connect, syntax, text);
}

}  // namespace

std::size_t KxHotkeyFormat(WORD code, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return 0;
  const std::uint8_t key = static_cast<std::uint8_t>(code & 0xFF);
  char name[4] = {};
  const char* keyName = nullptr;
  if (key >= 0x30 && key <= 0x5A) {
    name[0] = static_cast<char>(key);
    keyName = name;
  } else if (key >= kF1 && key <= kF12) {
    const int number = key - kF1 + 1;
    name[0] = 'F';
    if (number >= 10) {
      name[1] = '1';
      name[2] = static_cast<char>('0' + number - 10);
    } else {
      name[1] = static_cast<char>('0' + number);
    }
    keyName = name;
  } else {
    for (const KeyName& entry : kKeyNames) {
      if (entry.key == key) keyName = entry.name;
    }
  }

  std::size_t length = 0;
  auto append = [&](const char* part) {
    for (; *part && length + 1 < size; ++part) buffer[length++] = *part;
  };
  if (keyName) {
    if (code & kKxHotkeyShift) append("Shift-");
    if (code & kKxHotkeyCtrl) append("Ctrl-");
    if (code & kKxHotkeyAlt) append("Alt-");
    append(keyName);
  }
  buffer[length] = 0;
  return length;
}

WORD KxHotkeyParse(const char* text) {
  if (!text) return 0;
  char copy[kKxHotkeyTextMax + 1];
  std::size_t length = 0;
  while (length < kKxHotkeyTextMax && text[length]) {
    copy[length] = text[length];
    ++length;
  }
  copy[length] = 0;

  const char* hyphen = std::strrchr(copy, '-');
  if (!hyphen) return 0;
  const std::uint8_t key = KeyOfName(hyphen + 1);
  if (key == 0) return 0;

  static const char* kShift[3] = {"Shift", "SHIFT", "shift"};
  static const char* kCtrl[3] = {"Ctrl", "CTRL", "ctrl"};
  static const char* kAlt[3] = {"Alt", "ALT", "alt"};
  WORD code = key;
  if (ContainsAnyOf(copy, kShift)) code |= kKxHotkeyShift;
  if (ContainsAnyOf(copy, kCtrl)) code |= kKxHotkeyCtrl;
  if (ContainsAnyOf(copy, kAlt)) code |= kKxHotkeyAlt;
  if (key >= 0x21 && key <= 0x2E) code |= kKxHotkeyExtended;
  return code;
}

bool KxHotkeyToText(std::int32_t attribute, WORD code) {
  char text[kKxHotkeyTextMax + 1];
  KxHotkeyFormat(code, text, sizeof text);
  return StoreText(attribute, KxString(text, false));
}

WORD KxHotkeyFromText(std::int32_t attribute) {
  const KxString* text = FindText(attribute);
  return text ? KxHotkeyParse(text->GetAnsi()) : 0;
}

bool SetHotkeyCtrlAltDel(WORD code) { return KxHotkeyToText(kKxGuestHotkeyCtrlAltDel, code); }
WORD GetHotkeyCtrlAltDel() { return KxHotkeyFromText(kKxGuestHotkeyCtrlAltDel); }
bool SetHotkeyCtrlEsc(WORD code) { return KxHotkeyToText(kKxGuestHotkeyCtrlEsc, code); }
WORD GetHotkeyCtrlEsc() { return KxHotkeyFromText(kKxGuestHotkeyCtrlEsc); }
bool SetHotkeyAltTab(WORD code) { return KxHotkeyToText(kKxGuestHotkeyAltTab, code); }
WORD GetHotkeyAltTab() { return KxHotkeyFromText(kKxGuestHotkeyAltTab); }
bool SetHotkeyZoom(WORD code) { return KxHotkeyToText(kKxGuestHotkeyZoom, code); }
WORD GetHotkeyZoom() { return KxHotkeyFromText(kKxGuestHotkeyZoom); }

bool SetRcSmartCardRedirect(bool on) {
  KxXmlTagInstance* connect = EnsureConnect();
  return connect && KxXmlSetNumberCreate(connect, kKxGuestSmartCardRedirect, on ? 1 : 0);
}

bool GetRcSmartCardRedirect() {
  return KxXmlConfigGetFlag2(KxGetXmlConfigKovraGuest(), kKxGuestConnectPath,
                             kKxGuestSmartCardRedirect, true);
}

bool SetRcSmartCardRedirectName(const KxString& name) {
  return StoreText(kKxGuestSmartCardRedirectName, name);
}

KxString GetRcSmartCardRedirectName() {
  const KxString* text = FindText(kKxGuestSmartCardRedirectName);
  return text ? KxString(*text) : KxString();
}
