/*
 * Lists the addresses of the interfaces that are up, through getifaddrs. Fill filters and converts
 * one entry, GetLocalAddresses collects them, and GetLocalIpv4Addresses reduces that to distinct
 * IPv4 values. Failures return -1 with the Winsock error set.
 */
#include "platform/net/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>

#include "platform/net/winsock.h"

namespace {

bool Fill(const ifaddrs* ifa, int family, LocalAddress* out) {
  // Interfaces without an address have a null ifa_addr.
  if (!ifa->ifa_addr || !(ifa->ifa_flags & IFF_UP)) return false;
  const int f = ifa->ifa_addr->sa_family;
  if (f != AF_INET && f != AF_INET6) return false;
  if (family != AF_UNSPEC && f != family) return false;
  // The zeroing also terminates interfaceName, since strncpy below leaves the last byte alone.
  std::memset(out, 0, sizeof *out);
  if (f == AF_INET) {
    std::memcpy(&out->addr.in4, ifa->ifa_addr, sizeof(sockaddr_in));
    out->addr.in4.sin_port = 0;
  } else {
    std::memcpy(&out->addr.in6, ifa->ifa_addr, sizeof(sockaddr_in6));
    out->addr.in6.sin6_port = 0;
  }
  if (ifa->ifa_name) {
    std::strncpy(out->interfaceName, ifa->ifa_name, sizeof out->interfaceName - 1);
  }
  out->loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
  out->pointToPoint = (ifa->ifa_flags & IFF_POINTOPOINT) != 0;
  return true;
}

}  // namespace

int GetLocalAddresses(int family, LocalAddress* out, int maximum) {
  if (!out && maximum > 0) {
    WSASetLastError(WSAEFAULT);
    return -1;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    WsaSetLastErrorFromErrno(errno);
    return -1;
  }
  int count = 0;
  // Two passes put loopback addresses last, so a small maximum fills with the others first.
  for (int pass = 0; pass < 2; ++pass) {
    for (const ifaddrs* p = list; p && count < maximum; p = p->ifa_next) {
      LocalAddress a;
      if (!Fill(p, family, &a)) continue;
      if (a.loopback != (pass == 1)) continue;
      out[count++] = a;
    }
  }
  ::freeifaddrs(list);
  return count;
}

int GetLocalIpv4Addresses(DWORD* out, int maximum) {
  if (!out && maximum > 0) {
    WSASetLastError(WSAEFAULT);
    return -1;
  }
  LocalAddress found[64];
  const int n = GetLocalAddresses(AF_INET, found, 64);
  if (n < 0) return -1;
  int count = 0;
  for (int i = 0; i < n && count < maximum; ++i) {
    if (found[i].loopback) continue;
    // Stays in network byte order, as does the fallback below.
    const DWORD a = found[i].addr.in4.sin_addr.s_addr;
    bool seen = false;
    for (int k = 0; k < count; ++k) seen = seen || out[k] == a;
    if (!seen) out[count++] = a;
  }
  if (count == 0 && maximum > 0) out[count++] = htonl(INADDR_LOOPBACK);
  return count;
}
