#pragma once
// The remote-control hot keys and the smart-card redirection choice of the guest settings
// document, kept in its element configuration/connect (kx_guest_config_access.h), and the
// text form in which the document stores a hot key.
//
// A hot-key code holds a Windows virtual-key code in its low byte and modifier flags in
// its high byte. Its text is the modifiers present, "Shift-", "Ctrl-", "Alt-" in this
// order, then the key's name: digits and letters as themselves, "F1" to "F12", or one of
// "PgUp", "PgDn", "End", "Home", "Left", "Up", "Right", "Down", "Snapshot", "Ins", "Del".
// A key without a name gives an empty text, modifiers and all.
//
// The accessors work on the installed guest settings document. Setters make
// configuration/connect and the attribute from their syntax when they are missing and
// answer false when there is no document, no configuration element, the syntax lacks the
// element or attribute, or memory is short. Getters leave the document as it is and fall
// back as each says when something is missing.

#include <cstddef>
#include <cstdint>

#include "lib/kx/kx_string.h"
#include "platform/sys/types.h"

// Flags of the high byte.
inline constexpr WORD kKxHotkeyShift = 0x0100;
inline constexpr WORD kKxHotkeyCtrl = 0x0200;
inline constexpr WORD kKxHotkeyAlt = 0x0400;
// Set on reading for the navigation keys (0x21 to 0x2E), which the keyboard sends as
// extended keys; ignored on writing.
inline constexpr WORD kKxHotkeyExtended = 0x0800;

// The longest hot-key text that is built or read; longer stored texts are cut.
inline constexpr std::size_t kKxHotkeyTextMax = 99;

// The text of a code into [buffer, buffer + size), cut to fit and terminated; its length.
// Empty for a key without a name.
std::size_t KxHotkeyFormat(WORD code, char* buffer, std::size_t size);
// The code of a text (at most kKxHotkeyTextMax characters of it are looked at). The key is
// named after the last hyphen: one character stands for its own code, case kept ("alt-d"
// gives 0x0464); F or f with a number gives that function key (111 + the number); the
// other names count without regard to case. Shift, Ctrl and Alt count when the text holds
// them spelt as here, all in capitals or all in small letters. 0 for a text without a
// hyphen or with a key it does not name.
WORD KxHotkeyParse(const char* text);

// Stores the code's text, as code-page text, in that text attribute of
// configuration/connect.
bool KxHotkeyToText(std::int32_t attribute, WORD code);
// The code of the text in that attribute of configuration/connect (its set text, else the
// syntax default); 0 when there is no document or the element or attribute is missing.
WORD KxHotkeyFromText(std::int32_t attribute);

bool SetHotkeyCtrlAltDel(WORD code);
WORD GetHotkeyCtrlAltDel();
bool SetHotkeyCtrlEsc(WORD code);
WORD GetHotkeyCtrlEsc();
bool SetHotkeyAltTab(WORD code);
WORD GetHotkeyAltTab();
bool SetHotkeyZoom(WORD code);
WORD GetHotkeyZoom();

// Stores 1 or 0.
bool SetRcSmartCardRedirect(bool on);
// Whether the value is nonzero (its set value, else the syntax default); true when there is
// no document or the element or attribute is missing, so cards are redirected unless the
// settings say otherwise.
bool GetRcSmartCardRedirect();
// The name of the card reader to redirect.
bool SetRcSmartCardRedirectName(const KxString& name);
// Empty when there is no document or the element or attribute is missing.
KxString GetRcSmartCardRedirectName();
