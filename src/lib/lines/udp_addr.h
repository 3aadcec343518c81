#pragma once
// Addresses of a UDP line: the machine's own addresses (found, manual or the dial-up link's),
// binding a line socket with its retry rules, host texts and binary transport names turned
// into an IPv4 address and port (sharing the socket layer's negative cache), the
// user-defined broadcast list with its address ranges, and stations that the name service
// found put into a line's address table.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_packet.h"
#include "platform/net/winsock.h"
#include "platform/sys/types.h"

struct Q0Cb;
struct UdpLine;

// Codes a UDP line leaves in its block (high half of a line result).
inline constexpr WORD kUdpErrSocket = 1904;
inline constexpr WORD kUdpErrNoLocalAddress = 1905;
inline constexpr WORD kUdpErrBind = 1907;
inline constexpr WORD kUdpErrRecv = 1909;
inline constexpr WORD kUdpErrSem = 1911;
inline constexpr WORD kUdpErrList = 1912;
inline constexpr WORD kUdpErrSockName = 1913;

inline constexpr int kUdpMaxLocal = 8;

// One element of the user-defined broadcast list, and the resolvers' result.
struct IpListEntry {
  DWORD address = 0;  // network order; 0 = none; all ones (from the range parser) = no range
  WORD port = 0;      // network order
  WORD count = 0;     // consecutive addresses the entry stands for
};

// A binary element of the caller's broadcast list.
struct UdpBinaryListEntry {
  DWORD address = 0;  // host order
  WORD port = 0;      // host order; 0 = the line's peer port
};

inline constexpr std::size_t kUdpListNameSize = 257;

// ---- texts ----

// The host is the text up to the last ':' (all of it without one), the port text what
// follows. True when a ':' was found. Texts longer than the rooms are cut.
bool HostPortSplitLast(const char* text, char* host, std::size_t hostRoom, char* port,
                       std::size_t portRoom);
// The decimal port of the text in network order; 0 (or no number) gives `defaultPort`,
// which is in network order too.
WORD PortFromText(const char* text, WORD defaultPort);
// "a.b.c.d[:p1]-e.f.g.h[:p2]" (numbers as C's %i reads them). Not a range leaves the
// address all ones.
void BroadcastRangeParse(const char* text, IpListEntry* entry);
// A transport name of type 2 for an address (network order): byte 0 = 2, bytes 1..4 the
// address least significant byte first (as a dotted text is read), the rest zero.
void QtlNameFromIp(QtlName* name, DWORD address);
// The four address bytes of a type-2 name (or of a UDP line's node) for an address in
// network order, and back.
void QtlAddressToNameBytes(BYTE* bytes, DWORD address);
DWORD QtlAddressFromNameBytes(const BYTE* bytes);
// The dotted text of an address in network order (per-thread buffer).
const char* IpAddrText(DWORD address);
void IpEntryTrace(const char* prefix, const IpListEntry& entry);

// ---- resolving ----

// A transport name to an address and port: a binary name of type 2 carries the address;
// a text name is "host[:port]", looked up by name only with `searchDns` (and not again
// within 60 s of a failure). The entry's address is 0 when nothing was found; the port is
// `defaultPort` (network order) unless the text gives one.
void GetIPAddrFromName(const QtlName& name, IpListEntry* entry, WORD defaultPort,
                       bool searchDns);

// The machine's IPv4 addresses (host order) from its interfaces, at most `maximum`. With
// [TCPIP] "BindToRAS" set, the first address of a point-to-point (dial-up) link alone,
// with *fromDialUp set.
int QtlUdpFindOwnAddresses(bool* fromDialUp, DWORD* addresses, int maximum);
// The first IPv4 address (host order) of a point-to-point link that is up, or all ones.
DWORD GetRASIP();

// ---- the line's addresses and sockets ----

// Fills the line's local addresses: found automatically when the manual text is empty or
// begins with a space, else the manual address alone. True when the address came from a
// manual setting or a dial-up link. No address: the block gets 1905.
bool QtlUdpCollectLocalAddresses(Q0Cb* cb, UdpLine* line, const char* manualText, WORD port,
                                 IpListEntry* entry, DWORD* firstAddress);

// Binds a line socket (address and port in network order). [TCPIP] "Bind_to_IP" TRUE binds
// to the address, FALSE to any, absent to the address only with `bindToAddress`. Retries
// (10 tries); a port the system chose earlier that can no longer be had is given up for
// any port. Failures go to the block (1907, 1913).
void QtlTcpIpBind(Q0Cb* cb, UdpLine* line, SOCKET socket, WORD port, sockaddr_in* out,
                  DWORD address, bool bindToAddress, bool reuseAddress);
void SocketReuseAddr(WORD protocol, SOCKET socket);

// Builds the line's broadcast list from the caller's names or binary entries, or from
// [TCPIP] "TeacherIpAddress" when there is no list. False (block code 1912) when a count
// comes without a list or memory runs out.
bool UdpBuildUserList(Q0Cb* cb, UdpLine* line);

// A station the name service found, into the line's address table: `addr` is the
// station's transport address, `entry` its IPv4 address and port.
void QtlTcpIpPutEntry(Q0Cb* cb, const QtlAddr& addr, const IpListEntry& entry);
