#pragma once
// The address lists of a script's CONNECT lines: a Name such as
// "127.0.0.1-127.0.0.3,127.0.0.9:6000" connects once for each address it covers. Numbers
// are read as C's %i reads them (a leading 0 octal, 0x hexadecimal). An element is an
// address with an optional ":port", or a range of two such addresses joined by "-"; a range
// stays within the first two octets of its start and covers its start to its end, so the
// end may not lie below the start. The port of a range is that of its start.

#include <cstdint>
#include <string>
#include <string_view>

// The script status of an element (or a CONNECT line) that is no address: a syntax error.
inline constexpr std::uint32_t kQfmAddressSyntaxError = 1;
// The longest CONNECT line the runner sends (its line buffer holds one byte more).
inline constexpr std::size_t kQfmConnectLineMax = 299;

struct QfmRangeAddress {
  std::uint32_t octets[4] = {};
  std::uint32_t port = 0;  // 0: none
  bool operator==(const QfmRangeAddress&) const = default;
};

struct QfmAddressRange {
  QfmRangeAddress first;
  std::uint32_t remaining = 0;  // addresses after the first
};

// The Name of a CONNECT line as an address list: the Name without its blanks when it
// starts with an address, else empty (the Name is a Host name).
std::string QfmAddressListText(std::string_view name);

// Cuts the element at *pos up to the next ","; *pos moves past it and its comma. False when
// nothing is left.
bool QfmNextAddressElement(std::string_view list, std::size_t* pos, std::string* element);

// One element read whole: 0, or kQfmAddressSyntaxError when it is no address or range (an
// octet above 255, a port above 65535, a range whose end lies below its start or whose
// first two octets differ, anything left over).
std::uint32_t QfmReadAddressElement(std::string_view element, QfmAddressRange* range);

// The address after `address`: its fourth octet one up, carried into the others at 256.
void QfmNextRangeAddress(QfmRangeAddress* address);

// "a.b.c.d", or "a.b.c.d:port" with a port.
std::string QfmRangeAddressText(const QfmRangeAddress& address);

// The CONNECT line for one address of a list.
struct QfmRangeConnect {
  std::string profile;
  std::string gateway;
  std::string loginName;
  std::string loginPassword;  // as the script holds it (scrambled)
  std::string loginDomain;
  bool loginCredentials = false;
};
struct QfmCmdParser;
// The fields of a CONNECT line in communication-profile mode whose Name is an address list,
// and that list (QfmAddressListText). False for any other line, which is sent as written.
bool QfmRangeConnectFromLine(QfmCmdParser* parser, const std::string& line,
                             QfmRangeConnect* connect, std::string* list);

// 0, or kQfmAddressSyntaxError when the line would be longer than kQfmConnectLineMax bytes
// (it is refused, never sent cut).
std::uint32_t QfmRangeConnectLine(const QfmRangeConnect& connect, std::string_view address,
                                  std::string* line);
