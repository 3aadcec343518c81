#pragma once
// What the base library reaches of the Guest program's settings document: the document
// itself, which the program's configuration loads and installs here, the numbers of the
// elements and attributes the base library reads and writes (hot keys and smart-card
// redirection under configuration/connect), and the document operations those reads and
// writes use. The document type and its syntax belong to the configuration; until it
// installs a document, the accessor gives null and readers fall back to their defaults.

#include <cstddef>
#include <cstdint>

#include "lib/kx/kx_list.h"
#include "lib/kx/kx_string.h"

class KxXmlConfig;
class KxXmlTagInstance;
class KxXmlAttributeString;
class KxXmlAttributeNumber;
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
KxXmlConfig* KxGetXmlConfigKovraGuest();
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
// A new numeric attribute of the syntax holding the value with the set mark, appended to
// the element. Null when memory is short.
KxXmlAttributeNumber* KxXmlCreateNumberAttribute(KxXmlTagInstance* element,
                                                 KxXmlAttributeSyntax* syntax, std::int32_t value);
// Sets the element's numeric attribute, or makes it from the attribute syntax of that
// number under the tag syntax at the path (below the root tag); false when neither exists.
bool KxXmlConfigSetNumberOf(KxXmlConfig* document, const std::int32_t* path, std::uint32_t count,
                            KxXmlTagInstance* element, std::int32_t attribute, std::int32_t value);
// Sets the numeric attribute of that number, making it from the element's tag syntax when
// it is missing. False when the syntax has no such attribute or memory is short.
bool KxXmlSetNumberCreate(KxXmlTagInstance* element, std::int32_t attribute, std::int32_t value);

// ---- element functions (the element's attribute by number) ----

class KxXmlAttribute;
class KxXmlConfigKovraGuest;

// Stores the value with the set mark; false when the element has no such numeric attribute.
bool KxXmlSetNumber(KxXmlTagInstance* element, std::int32_t id, std::int32_t value);
// The value (set, else the syntax default of numbers and flags, else 0; -1 without
// syntax); 0 when the attribute is missing.
std::int32_t KxXmlGetNumber(const KxXmlTagInstance* element, std::int32_t id);
// The same, with the fallback for a null element or a missing attribute.
std::int32_t KxXmlGetNumberOr(std::int32_t id, const KxXmlTagInstance* element,
                              std::int32_t fallback);
// Sets an existing text attribute (key and uniqueness rules apply); false when missing.
bool KxXmlSetText(KxXmlTagInstance* element, std::int32_t id, const KxString& text);
// Copies the text (set, else default) into out; an empty text when the attribute is missing.
void KxXmlGetText(const KxXmlTagInstance* element, std::int32_t id, KxString& out);
// Sets the text attribute, making it from the element's syntax when missing.
bool KxXmlSetTextCreate(KxXmlTagInstance* element, std::int32_t id, const KxString& text);
// The text attribute of that number, else the numeric one, else null.
KxXmlAttribute* KxXmlFindAttribute(const KxXmlTagInstance* element, std::int32_t id);
// Deletes every KxString of the list, the last first, and empties it.
void KxPtrListRemoveAll(KxList<KxString*>& list);

// ---- one-step paths (a child of the root element by tag number) ----
// The members the entry documents use: the syntax answers for what is missing.

// The value and true when the element has the attribute; else the syntax's number default
// (true) when the syntax declares it as a number or flag, else 0 (false).
bool KxXmlConfigGetNumber(KxXmlConfig* document, std::int32_t tag, std::int32_t id,
                          std::int32_t* value);
// Stores with the set mark, making the attribute from the syntax; nothing without element.
void KxXmlConfigSetNumber(KxXmlConfig* document, std::int32_t tag, std::int32_t id,
                          std::int32_t value);
// Selects the value id in the choice attribute, making it when missing (a value id the
// list does not have changes nothing); nothing without element.
void KxXmlConfigSetChoice(KxXmlConfig* document, std::int32_t tag, std::int32_t id,
                          std::int32_t valueId);
// The text (set, else default), the syntax default when the element or attribute is
// missing; null when the syntax has no such text attribute.
const KxString* KxXmlConfigGetText(KxXmlConfig* document, std::int32_t tag, std::int32_t id);
// Sets the text, making the attribute from the syntax; nothing without element.
void KxXmlConfigSetText(KxXmlConfig* document, std::int32_t tag, std::int32_t id,
                        const KxString& text);
// With the attribute: the fallback when it is non-zero and the attribute is not set, else
// the value id; true. Without element or attribute: -1, false.
bool KxXmlConfigGetChoiceOr(KxXmlConfig* document, std::int32_t tag, std::int32_t id,
                            std::int32_t* valueId, std::int32_t fallback);

// ---- profiles and their address lists in the guest settings document ----

// The first profile whose text attribute of that number equals the text exactly; null
// for an empty text or when none does.
KxXmlTagInstance* KxGuestFindProfile(KxXmlConfigKovraGuest* document, std::int32_t id,
                                     const KxString& text);
KxXmlTagInstance* KxGuestFindProfileByName(KxXmlConfigKovraGuest* document, const KxString& name);
KxXmlTagInstance* KxGuestFindProfileByDomain(KxXmlConfigKovraGuest* document,
                                             const KxString& domain);
// Appends a profile of the kind (8 UDP, 9 TCP, 16 hosted service) under
// configuration/communication with the values a new profile starts with (disabled; the
// service profile's addresses both https); null when the kind or the parent is missing.
KxXmlTagInstance* KxGuestAddProfile(KxXmlConfigKovraGuest* document, const KxString& name,
                                    std::int32_t kind);
// Deletes the profile of that name, and the address list its broadcast list refers to
// when no other profile refers to that list; false when no profile has the name.
bool KxGuestRemoveProfile(KxXmlConfigKovraGuest* document, const KxString& name);
// The protocol bit of a profile kind: 8 gives 256, 9 gives 1024, 16 gives 8192, else 0.
std::uint32_t KxGuestProfileKind(std::int32_t tag);
// The address list a UDP profile's broadcast lists refer to (the last that resolves).
KxXmlTagInstance* KxGuestFindBroadcastList(KxXmlConfigKovraGuest* document,
                                           const KxXmlTagInstance* profile);
// A new broadcast list on the profile, referring to a new address list "#<hex number>".
KxXmlTagInstance* KxGuestAddBroadcastList(KxXmlConfigKovraGuest* document,
                                          KxXmlTagInstance* profile);
// Replaces the addresses of the profile's list by the texts (KxString pointers), each an
// IP address; adds a broadcast list when the profile has none. False when its broadcast
// lists resolve to no list.
bool KxGuestSetBroadcastAddresses(const KxList<KxString*>& texts, KxXmlConfigKovraGuest* document,
                                  KxXmlTagInstance* profile);
// Appends a new KxString per address of the profile's list; false without list or output.
bool KxGuestGetBroadcastAddresses(KxXmlConfigKovraGuest* document, const KxXmlTagInstance* profile,
                                  KxList<KxString*>* out);

// ---- more element functions ----

// Appends a text attribute of the syntax holding a copy of the UTF-8 text; false for a
// null text or when memory runs out.
bool KxXmlAddText(KxXmlAttributeSyntax* syntax, KxXmlTagInstance* element, const char* text);
// Sets an existing text attribute to the first text of a null-terminated argument array
// (UTF-8); false when the attribute or the text is missing.
bool KxXmlSetTextFromArgs(KxXmlTagInstance* element, std::int32_t id, const char* const* texts);
// The attribute's wide text into buffer[size], cut to fit and always terminated; "?" and
// false when the attribute is null.
bool KxXmlGetWideText(WCHAR* buffer, const KxXmlAttributeString* attribute, std::size_t size);

// ---- the connection entry's remote-control area and display choices ----
// Over a document with the entry's layout: startup 5 (window mode 26, the area 73..77 and
// monitor 85), input_devices 6 (keyboard 31, mouse 34), desktop 8 (graphics optimisation
// 41, its mode 42), display 11 (fit 51, bitmap colours 52).

// Writes method, left, top, right, bottom and monitor; a method above 2 writes nothing
// and gives -1, else 0.
std::int32_t KxXmlConfigSetRcArea(KxXmlConfig* document, std::int32_t method, std::int32_t left,
                                  std::int32_t top, std::int32_t right, std::int32_t bottom,
                                  std::int32_t monitor);
// Presets 0, 0, 0, 32767, 32767, 0 (method, left, top, right, bottom, monitor); without a
// stored method, 0 with the presets; else each stored value over its preset, and the method.
std::int32_t KxXmlConfigGetRcArea(KxXmlConfig* document, std::int32_t* method, std::int32_t* left,
                                  std::int32_t* top, std::int32_t* right, std::int32_t* bottom,
                                  std::int32_t* monitor);
// Value ids; -1 when the element or the attribute is missing.
std::int32_t KxXmlConfigGetBitmapColors(KxXmlConfig* document);
std::int32_t KxXmlConfigGetDisplayFit(KxXmlConfig* document);
std::int32_t KxXmlConfigGetGraphicsOptimizeMode(KxXmlConfig* document);
std::int32_t KxXmlConfigGetGraphicsOptimize(KxXmlConfig* document);
std::int32_t KxXmlConfigGetMouseMode(KxXmlConfig* document);
std::int32_t KxXmlConfigGetKeyboardMode(KxXmlConfig* document);
std::int32_t KxXmlConfigGetWindowMode(KxXmlConfig* document);

// ---- the computer's domains ----
// This system joins no directory forest: the list stays empty, and the joined domain is
// "NA" with false.
void GetForestDomainNames(KxList<KxString*>& out);
bool GetJoinedDomainName(KxString& out);
