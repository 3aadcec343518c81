#pragma once
// What the base library reaches of the Guest program's settings document: the document
// itself, which the program's configuration loads and installs here, the numbers of the
// elements and attributes the base library reads and writes (hot keys and smart-card
// redirection under configuration/connect), and the document operations those reads and
// writes use. The document type and its syntax belong to the configuration; until it
// installs a document, the accessor gives null and readers fall back to their defaults.

#include <cstdint>

#include "lib/kx/kx_string.h"

class KxXmlConfig;
class KxXmlTagInstance;
class KxXmlAttributeString;
class KxXmlAttributeSyntax;

// Tag numbers of the guest settings document: its root element, and the path of tag
// numbers below the root to configuration/connect.
inline constexpr std::int32_t kKxGuestRootTag = 1;
inline constexpr std::int32_t kKxGuestConfigurationTag = 2;
inline constexpr std::int32_t kKxGuestConnectTag = 12;
inline constexpr std::int32_t kKxGuestConnectPath[2] = {kKxGuestConfigurationTag,
                                                        kKxGuestConnectTag};

// Attributes of configuration/connect. Text: the hot keys and the redirected card's name.
inline constexpr std::int32_t kKxGuestHotkeyCtrlAltDel = 135;  // "rc_hotkey_ctrl_alt_del"
inline constexpr std::int32_t kKxGuestHotkeyCtrlEsc = 136;     // "rc_hotkey_ctrl_esc"
inline constexpr std::int32_t kKxGuestHotkeyAltTab = 137;      // "rc_hotkey_alt_tab"
inline constexpr std::int32_t kKxGuestHotkeyZoom = 138;        // "rc_hotkey_zoom"
inline constexpr std::int32_t kKxGuestSmartCardRedirectName = 168;  // "rc_smart_card_redirect_name"
// Numeric: whether a smart card is redirected.
inline constexpr std::int32_t kKxGuestSmartCardRedirect = 167;  // "rc_smart_card_redirect"

// The guest settings document, or null while none is installed. Not owned here: the
// configuration keeps it alive while it is installed and installs null before it goes.
KxXmlConfig* KxXmlConfigKovraGuest();
void KxSetXmlConfigKovraGuest(KxXmlConfig* document);

// The element at the path of tag numbers below the root element. Each missing element
// after the first step is made from its tag syntax and appended to its parent, parents
// first; the element of the first step must exist already. Null for an empty path, a
// missing first element, a step without tag syntax, or when memory is short (elements
// already appended stay).
KxXmlTagInstance* KxXmlConfigEnsurePath(KxXmlConfig* document, const std::int32_t* tags,
                                        std::uint32_t count);
// Whether the numeric attribute of the element at the two-step path below the root element
// is nonzero: its set value, else the syntax default of number and boolean kinds, else
// false. The fallback when the element or the attribute is missing.
bool KxXmlConfigGetFlag2(const KxXmlConfig* document, const std::int32_t path[2],
                         std::int32_t attribute, bool fallback);
// A new text attribute of the syntax, set to the value and appended to the element. Null
// when memory is short.
KxXmlAttributeString* KxXmlCreateStringAttribute(KxXmlTagInstance* element,
                                                 KxXmlAttributeSyntax* syntax,
                                                 const KxString& value);
// Sets the numeric attribute of that number, making it from the element's tag syntax when
// it is missing. False when the syntax has no such attribute or memory is short.
bool KxXmlSetNumberCreate(KxXmlTagInstance* element, std::int32_t attribute, std::int32_t value);
