#pragma once
// The machine's own addresses, read from the interfaces. Asking the resolver for the
// host's own name is no substitute: on common distributions it answers 127.0.1.1, which
// would pin lines to a loopback alias.

#include <netinet/in.h>

#include <cstddef>

#include "platform/net/winsock.h"
#include "platform/sys/types.h"

struct LocalAddress {
  // A native sockaddr_in or sockaddr_in6, port 0, zero-filled behind the family's size.
  SockAddrStore addr;
  char interfaceName[32];
  bool loopback;
  bool pointToPoint;  // a dial-up style link (ppp and the like)
};

// Addresses of the interfaces that are up, of `family` (AF_INET, AF_INET6 or AF_UNSPEC
// for both), non-loopback ones first and loopback ones after them, at most `maximum`.
// Returns the number written; -1 with the WSA error set when the interfaces cannot be read.
int GetLocalAddresses(int family, LocalAddress* out, int maximum);

// The IPv4 addresses (network order) as the system lists the host's addresses: the
// non-loopback ones; 127.0.0.1 alone when there is none. Returns the count, or -1 with the
// WSA error set.
int GetLocalIpv4Addresses(DWORD* out, int maximum);
