#pragma once
// The Windows version and edition of the system as display texts: the facts of a version
// record, the edition names, and this system's facts read once per process.

#include <cstddef>
#include <string>

#include "platform/sys/types.h"
#include "platform/sys/version.h"

// What the version texts are made from. `version` is major * 256 + minor, except that
// 10.0 with a build above 21995 reads as 11.0 (0x0B00): the system reports Windows 11 as
// 10.0, and only the build tells them apart.
struct KxOsVersionFacts {
  bool known = false;     // a version record could be read
  bool extended = false;  // the record had the suite mask and product type
  DWORD platform = 0;
  WORD version = 0;
  DWORD build = 0;
  WORD suiteMask = 0;
  BYTE productType = 0;    // 1 workstation, 2 domain controller, 3 server
  DWORD productTypeEx = 0; // the edition number (GetProductInfo)
  // The registry's ProductOptions\ProductType ("WINNT", "LANMANNT", "SERVERNT"), read
  // only for a record without the extended part.
  std::u16string registryProductType;
};

// The facts of a version record (the 11.0 rule applied).
KxOsVersionFacts KxOsVersionFactsFrom(const OSVERSIONINFOEXW& info, bool extended,
                                      DWORD productTypeEx);
// The edition text of an edition number (most begin with a blank), or null when the
// table has none.
const WCHAR* KxEditionText(DWORD productTypeEx);
// The display texts as pure functions of the facts; they write at most size - 1
// characters and a terminator, and give false (an empty buffer) when no text is made.
bool KxFormatOsDisplayName(const KxOsVersionFacts& facts, WCHAR* buffer, std::size_t size);
bool KxFormatModernOsDisplayName(const KxOsVersionFacts& facts, WCHAR* buffer,
                                 std::size_t size);

// This system's facts, read once per process.
const KxOsVersionFacts& OsQueryEditionInfo();
bool GetOsDisplayName(WCHAR* buffer, std::size_t size);
bool GetModernOsDisplayName(WCHAR* buffer, std::size_t size);

class KxString;
// A dotted version text ("10.0.19045") as a key that sorts as the versions do when keys
// are compared as text: "%03u.%03u.%03u.%03u" of its first four parts, each read as an
// unsigned decimal number (its leading digits; none: 0), missing parts 0. Only the first
// 100 characters are read.
KxString KxVersionKey(const WCHAR* version);
