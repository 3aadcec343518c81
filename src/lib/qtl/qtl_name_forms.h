#pragma once
// Transport names as text and the forms the local name table compares them in: the display
// text of a name and the name of a text, the search form (case-folded code points with a
// significant length), the five alternative forms under which a local name also matches,
// and the 16-byte address form of a type-4 name.
//
// Text in names is in the program's text encoding (the text library's code page, UTF-8
// without a converter); display text is UTF-8. Every routine that converts text uses the
// shared name-text buffer under semaphore slot 42.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl2_port.h"
#include "platform/sys/types.h"

inline constexpr std::uint32_t kSemNameText = 42;
inline constexpr std::size_t kQtlSearchFormSize = 512;
inline constexpr std::size_t kQtlAltFormCount = 5;
inline constexpr std::size_t kQtlAddressFormSize = 16;
// A search length that asks for the whole name.
inline constexpr int kQtlWholeNameSearch = 32767;

// Name kinds by the type byte.
inline constexpr BYTE kQtlNameEmpty = 0;
inline constexpr BYTE kQtlNameNode = 1;
inline constexpr BYTE kQtlNameIpv4 = 2;
inline constexpr BYTE kQtlNameBinary = 14;
inline constexpr BYTE kQtlNameBinary2 = 19;
inline constexpr BYTE kQtlNamePlainText = 32;  // this and above: all 32 bytes are text

// Results of QtlTextToName.
inline constexpr int kQtlTextNotAName = 0;
inline constexpr int kQtlTextNodeName = 1;
inline constexpr int kQtlTextIpv4Name = 2;
inline constexpr int kQtlTextName = 3;
inline constexpr int kQtlTextDialName = 5;  // text with dial characters, or a binary name

void QtlCopyName(QtlName* destination, const QtlName* source);
// The UTF-8 display text, terminated; a buffer below 33 bytes gets an empty text. Returns
// the position of the terminator (`text` for an empty text or no buffer).
char* QtlNameToText(const QtlName& name, char* text, std::size_t size);
// Fills `name` from a UTF-8 text; returns the kind (kQtlText*). A null text gives 0.
int QtlTextToName(QtlName* name, const char* text);
// An address or name text into a 32-byte transport name field (QtlTextToName's forms);
// returns the kind, and leaves the field all zero for a text that is no name.
int QtlParseAddr(BYTE* name, const char* text);
// A UTF-8 text into a name field of `size` bytes in the text encoding, zero-padded, case
// folded when asked; no character is split by the cut.
void QtlTextToNameField(BYTE* field, std::size_t size, const char* text, bool fold);
// The significant length of a name for a search, at most `maximum`.
int QtlNameLength(const QtlName& name, int maximum);
// Fills the 512-byte search form for `searchLength`; returns its length in bytes. `exact`
// tells whether the form covers the whole name.
int QtlNameSearchForm(BYTE* form, bool* exact, const QtlName& name, int searchLength);
// The five alternative forms of a name (other case and code-page renderings).
void QtlNameAltForms(const QtlName& name, QtlName* forms);
// The address form of a type-4 name (16 zero bytes for other types).
void QtlNameAddressForm(BYTE* form, const QtlName& name);
