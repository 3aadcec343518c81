#pragma once
// Protected attribute values of configuration documents: DES (ECB) over the value text,
// written as uppercase hexadecimal, either under a per-document key that travels wrapped
// in the document-type line (value type 1) or as a versioned record under the key of
// eight pad characters (value type 2); and the checksum that value type 1 keeps in the
// document-type line.
//
// THIS PROTECTION ONLY OBSCURES. Every key involved is either in the file itself or a
// fixed setting that every program reading the files shares, so anyone who has the
// program or its settings can read the values back. It keeps values out of casual sight
// and nothing more. Secrets that must stay secret (passwords) are made into the
// data-protection password text of kx_dpapi_text.h ("ENCRYPTED:DPAPI2:", bound to the
// user) before they are stored in a document.
//
// Settings, in the [Guest] section of the configuration folder's "Pelgar.INI" (read once
// per process; never traced). Files are only read correctly by programs with the same
// values, so an installation changes them everywhere at once or not at all:
//   XmlProtectPad        one printable ASCII character; pads document keys shorter than
//                        eight characters (an empty key gives eight of them).
//                        Default "*".
//   XmlProtectRecordKey  four to eight printable ASCII characters; the first four, as a
//                        little-endian word, mask the mask word of value-type-2 records.
//                        Default "PgRecKey".
//   XmlProtectWrapKey    eight hexadecimal digits (taken as lower case); the DES key, as
//                        text, that wraps the document key of value type 1.
//                        Default "7c3a91e5".
// A value that breaks these rules is ignored (the default applies) and the trace log
// names the key, never the value.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

// Value types: what the third argument of every document write selects.
inline constexpr std::int32_t kKxXmlValuePlain = 0;
inline constexpr std::int32_t kKxXmlValueDocumentKey = 1;
inline constexpr std::int32_t kKxXmlValueRecord = 2;

// The version word of the records written here (bytes 01 00 00 01).
inline constexpr std::uint32_t kKxXmlRecordVersion = 0x01000001u;
// The document checksum when the XOR of the body's words is 0, so that a stored checksum
// is never 0 (0 means "no checksum could be made").
inline constexpr std::uint32_t kKxXmlZeroChecksum = 0x5A17C3E9u;
// Characters of the document-type line's bracket field.
inline constexpr std::size_t kKxXmlDoctypeFieldChars = 64;

struct KxXmlProtectionKeys {
  char pad;
  char recordKey[9];  // NUL-terminated, 4 to 8 characters
  char wrapKey[9];    // NUL-terminated, 8 lowercase hexadecimal digits
};

// The keys in force: the override when one is set, else the settings (read on first use),
// else the defaults.
KxXmlProtectionKeys KxXmlGetProtectionKeys();
// Puts keys in force for this process; null forgets the override and any settings read,
// so the next use reads the settings again. Invalid keys are refused (false).
bool KxXmlSetProtectionKeys(const KxXmlProtectionKeys* keys);
KxXmlProtectionKeys KxXmlDefaultProtectionKeys();

// The 8-byte key text of values: the document key cut to 8 characters, or padded to 8
// with the pad character.
void KxXmlMakeKeyText(char keyText[8], const char* documentKey);

// DES-ECB over [input, input + length) (length -1: up to the terminator) in 8-byte
// blocks under the 8-byte key text. Encrypting pads the last block (the remaining 0 to 7
// bytes) with zeros, so the output is always one block longer than the input's whole
// blocks; decrypting takes whole blocks (a trailing part block is zero-padded). A NUL
// follows the output. Returns the output length, or 0 when a block and the terminator
// would not fit (the output is then terminated where it stopped).
std::size_t KxXmlDesText(char* output, std::size_t capacity, const char* input,
                         std::ptrdiff_t length, bool encrypt, const char* keyText);

// The capacity that KxXmlEncodeValue needs for a text of `length` bytes.
std::size_t KxXmlEncodedCapacity(std::size_t length, std::int32_t valueType);

// Encodes a text into [output, output + capacity): value type 0 copies it (cut to fit),
// 1 gives the hexadecimal of its DES text, 2 the hexadecimal of a protected record.
// Returns the length of the output including its NUL, 0 on failure (capacity too small,
// unknown value type).
std::size_t KxXmlEncodeValue(char* output, std::size_t capacity, const char* text,
                             std::int32_t valueType, const char* keyText);

// Decodes a text into [output, output + capacity) (capacity: at least half the text's
// length plus one). Value type 1: pairs of uppercase hexadecimal digits, whole DES blocks.
// Value types 0 and 2: a record of at least 32 characters, a multiple of 16, only the
// digits 0-9 and A-F, beginning with "0100"; *version receives its version word. Returns
// output, or null when a check fails or the output does not fit.
char* KxXmlDecodeValue(char* output, std::size_t capacity, const char* text,
                       std::int32_t valueType, const char* keyText, std::uint32_t* version);

// The checksum of a document text: the XOR of the little-endian words of the body after
// the document-type line (a trailing group of fewer than four bytes is left out); 0 when
// the text lacks the declaration or the document-type line. Never 0 otherwise.
std::uint32_t KxXmlDocumentChecksum(const char* text);

// Stores the checksum in the bracket field of the document-type line; 0, or 0x10001 when
// there is no checksum or no field within the first 1024 characters.
DWORD KxXmlSignDocument(char* text);

// A new document key: 8 lowercase hexadecimal digits and a terminator.
void KxXmlMakeDocumentKey(char key[9]);

// A new bracket field (64 uppercase hexadecimal digits and a terminator) holding the
// wrapped document key; the checksum is stored later by KxXmlSignDocument.
bool KxXmlMakeDoctypeField(char field[kKxXmlDoctypeFieldChars + 1], const char* documentKey);

// Reads a bracket field of value type 1: unwraps the document key into documentKey (8
// characters and a terminator). When documentText is given the stored checksum must also
// match that text's. False for any other value type, a malformed field or a mismatch.
bool KxXmlCheckDoctype(std::int32_t valueType, const char* field, const char* documentText,
                       char documentKey[9]);

// 32 random bits (the system's random source; a time-seeded generator when it fails).
std::uint32_t KxXmlRandom();
