#pragma once
// Passwords that the Guest program keeps in its own files (phonebook entries among them),
// stored as a text that only the user who saved them can turn back into the password:
//
//   "ENCRYPTED:DPAPI2:" + Base64 (no line breaks) of the data protected for the user
//   "ENCRYPTED:DPAPI1:" + the same blob in hexadecimal digits (read only, older files)
//
// Markers are matched without regard to case. The protected data is the UTF-16LE password
// with its terminating NUL unit, under the description "Pelgar phonebook password". A text
// without a marker is a password in the clear, so that older files keep working.
//
// Every function empties its outputs first; every failure returns false with the error
// text set and the password empty. Buffers that held the password, or the blob, are
// zero-filled before they are freed.

#include <string>

inline constexpr char16_t kKxDpapi2Marker[] = u"ENCRYPTED:DPAPI2:";
inline constexpr char16_t kKxDpapi1Marker[] = u"ENCRYPTED:DPAPI1:";
inline constexpr char16_t kKxDpapiDescription[] = u"Pelgar phonebook password";

// Begins with either marker.
bool IsProtectedPasswordText(const std::u16string& text);
// Protects `password` for the current user (no prompt) and gives the DPAPI2 text.
bool ProtectPasswordText(const std::u16string& password, std::u16string& text,
                         std::u16string& error);
// Gives the password of a protected text, or a text without marker unchanged.
bool UnprotectPasswordText(const std::u16string& text, std::u16string& password,
                           std::u16string& error);
// Zero-fills every character the string's buffer holds (its spare room too) and empties it.
void SecureEmptyCString(std::u16string& text);
// The same for a narrow (UTF-8) copy.
void SecureEmptyString(std::string& text);
