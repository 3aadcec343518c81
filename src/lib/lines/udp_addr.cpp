#include "lib/lines/udp_addr.h"

#include <arpa/inet.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "lib/base/os_ini.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/lines_testing.h"
#include "lib/lines/sock_layer.h"
#include "lib/lines/udp_line.h"
#include "lib/qtl/qtl_q0.h"
#include "platform/net/local_addresses.h"

namespace {

std::atomic<DWORD> g_bindRetryMs{1000};
constexpr int kBindTries = 10;

// -1 absent, 0 false, 1 true.
int IniBool(const char* key) {
  char text[16] = {};
  OsIniReadA("TCPIP", key, "\x01", text, sizeof text);
  if (text[0] == '\x01') return -1;
  if (!strcasecmp(text, "1") || !strcasecmp(text, "true") || !strcasecmp(text, "yes") ||
      !strcasecmp(text, "on"))
    return 1;
  return 0;
}

void Fail(Q0Cb* cb, WORD code, int error) {
  if (!cb) return;
  cb->err = code;
  cb->protErr = static_cast<WORD>(error);
}

// The first address of a host name (network order), 0 when none; under the look-up count.
DWORD LookUp(const char* host) {
  in_addr found{};
  SocketLookupBegin();
  const int n = ws::GetHostAddressesV4(host, &found, 1);
  SocketLookupEnd();
  return n > 0 ? found.s_addr : 0;
}

void CopyCut(char* out, std::size_t room, const char* from, std::size_t length) {
  if (!room) return;
  if (length >= room) length = room - 1;
  std::memcpy(out, from, length);
  out[length] = 0;
}

}  // namespace

void UdpSetBindRetryDelayForTest(DWORD milliseconds) { g_bindRetryMs = milliseconds; }

bool HostPortSplitLast(const char* text, char* host, std::size_t hostRoom, char* port,
                       std::size_t portRoom) {
  if (!text) text = "";
  const char* colon = std::strrchr(text, ':');
  if (!colon) {
    CopyCut(host, hostRoom, text, std::strlen(text));
    CopyCut(port, portRoom, "", 0);
    return false;
  }
  CopyCut(host, hostRoom, text, static_cast<std::size_t>(colon - text));
  CopyCut(port, portRoom, colon + 1, std::strlen(colon + 1));
  return true;
}

WORD PortFromText(const char* text, WORD defaultPort) {
  const int value = text ? std::atoi(text) : 0;
  if (value == 0) return defaultPort;
  return htons(static_cast<WORD>(value));
}

void BroadcastRangeParse(const char* text, IpListEntry* entry) {
  entry->address = 0xFFFFFFFF;
  if (!text) return;
  int a[4] = {}, b[4] = {}, p1 = 0, p2 = 0;
  // A form counts when all its fields were read.
  bool ok =
      std::sscanf(text, "%i.%i.%i.%i:%i-%i.%i.%i.%i:%i", &a[0], &a[1], &a[2], &a[3], &p1,
                  &b[0], &b[1], &b[2], &b[3], &p2) == 10;
  if (!ok) {
    p1 = p2 = 0;
    ok = std::sscanf(text, "%i.%i.%i.%i:%i-%i.%i.%i.%i", &a[0], &a[1], &a[2], &a[3], &p1,
                     &b[0], &b[1], &b[2], &b[3]) == 9;
  }
  if (!ok) {
    p1 = p2 = 0;
    ok = std::sscanf(text, "%i.%i.%i.%i-%i.%i.%i.%i:%i", &a[0], &a[1], &a[2], &a[3], &b[0],
                     &b[1], &b[2], &b[3], &p2) == 9;
  }
  if (!ok) {
    p1 = p2 = 0;
    ok = std::sscanf(text, "%i.%i.%i.%i-%i.%i.%i.%i", &a[0], &a[1], &a[2], &a[3], &b[0],
                     &b[1], &b[2], &b[3]) == 8;
  }
  if (!ok) return;
  for (int i = 0; i < 4; ++i)
    if (a[i] < 0 || a[i] > 255 || b[i] < 0 || b[i] > 255) return;
  char start[32];
  std::snprintf(start, sizeof start, "%i.%i.%i.%i", a[0], a[1], a[2], a[3]);
  const ULONG address = ws::inet_addr(start);
  if (address == INADDR_NONE) return;
  entry->address = address;
  // Only the last two octets count, and 255 per step of the third: the send side skips
  // every address ending in 0, so a range over a .0 still reaches as many stations.
  const int third = b[2] < a[2] ? b[2] - a[2] + 255 : b[2] - a[2];
  const int fourth = b[3] < a[3] ? b[3] - a[3] + 255 : b[3] - a[3];
  entry->count = static_cast<WORD>(third * 255 + static_cast<WORD>(fourth) + 1);
  if (p1 > 0 && p1 < 65535) entry->port = htons(static_cast<WORD>(p1));
  if (p2 > 0 && p2 < 65535) entry->port = htons(static_cast<WORD>(p2));
  QtlLogText2(" Broadcast Range ", IpAddrText(entry->address));
  QtlLogPrintf(" count : %i ", static_cast<int>(entry->count));
}

void QtlNameFromIp(QtlName* name, DWORD address) {
  *name = QtlName{};
  name->b[0] = 2;
  QtlAddressToNameBytes(name->b + 1, address);
}

void QtlAddressToNameBytes(BYTE* bytes, DWORD address) {
  // An address name holds the address least significant byte first, the form a dotted
  // text is read into and that peers compare in name searches; the line keeps addresses in
  // network order, whose first byte is the most significant.
  const auto* a = reinterpret_cast<const BYTE*>(&address);
  for (int i = 0; i < 4; ++i) bytes[i] = a[3 - i];
}

DWORD QtlAddressFromNameBytes(const BYTE* bytes) {
  DWORD address = 0;
  auto* a = reinterpret_cast<BYTE*>(&address);
  for (int i = 0; i < 4; ++i) a[i] = bytes[3 - i];
  return address;
}

const char* IpAddrText(DWORD address) {
  in_addr a{};
  a.s_addr = address;
  return ws::inet_ntoa(a);
}

void IpEntryTrace(const char* prefix, const IpListEntry& entry) {
  QtlLogText(prefix);
  QtlLogPrintf("%08X:", static_cast<unsigned>(entry.address));
  QtlLogPrintf("%04X ", static_cast<unsigned>(entry.port));
}

void GetIPAddrFromName(const QtlName& name, IpListEntry* entry, WORD defaultPort,
                       bool searchDns) {
  QtlLogPrintf("\r\nGetIPAddrFromName search Dns:%u ", searchDns ? 1u : 0u);
  QtlLogTextDump(" Name=", name.b, 32);
  entry->address = 0;
  entry->port = defaultPort;
  entry->count = 1;
  if (name.b[0] < 0x20) {
    if (name.b[0] == 2) entry->address = QtlAddressFromNameBytes(name.b + 1);
  } else {
    char text[33] = {};
    std::memcpy(text, name.b, 32);
    char host[33] = {};
    char port[33] = {};
    HostPortSplitLast(text, host, sizeof host, port, sizeof port);
    entry->port = PortFromText(port, defaultPort);
    DWORD address = 0;
    if (host[0]) {
      address = ws::inet_addr(host);
      if (address == INADDR_NONE) {
        address = 0;
        if (searchDns) {
          if (SocketNameFailedRecently(host)) {
            QtlLogText("\r\nName in cache, lookup skipped.");
          } else {
            address = LookUp(host);
          }
        }
      }
    }
    // Address kept in network order, as the rest of the line uses it.
    entry->address = address == INADDR_NONE ? 0 : address;
    if (entry->address == 0 && searchDns) {
      char cut[32];
      CopyCut(cut, sizeof cut, host, std::strlen(host));
      SocketNameFailed(cut);
      QtlLogText2("\r\n TI Unable to get IP address for host ", host);
    }
  }
  IpEntryTrace("  Ip:port=", *entry);
}

DWORD GetRASIP() {
  QtlLogText("GetRASIP");
  LocalAddress list[32];
  const int n = GetLocalAddresses(AF_INET, list, 32);
  for (int i = 0; i < n; ++i) {
    if (!list[i].pointToPoint) continue;
    QtlLogText2("\r\n RasConnection to : ", list[i].interfaceName);
    QtlLogText2(" Ip address is  : ", ws::inet_ntoa(list[i].addr.in4.sin_addr));
    return ntohl(list[i].addr.in4.sin_addr.s_addr);
  }
  return 0xFFFFFFFF;
}

int QtlUdpFindOwnAddresses(bool* fromDialUp, DWORD* addresses, int maximum) {
  if (fromDialUp) *fromDialUp = false;
  if (IniBool("BindToRAS") == 1) {
    const DWORD ras = GetRASIP();
    if (ras != 0xFFFFFFFF && maximum > 0) {
      addresses[0] = ras;
      if (fromDialUp) *fromDialUp = true;
      return 1;
    }
  }
  DWORD found[64];
  const UdpTransportPort* port = UdpPort();
  const int n = port->localAddresses ? port->localAddresses(found, 64) : GetLocalIpv4Addresses(found, 64);
  if (n <= 0) return 0;
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (kept < maximum) {
      QtlLogPrintf("\nIpAddress found: %s\n", IpAddrText(found[i]));
      addresses[kept++] = ntohl(found[i]);
    } else {
      QtlLogPrintf("\n%s Ignored! Not room enough for more ips!\n", IpAddrText(found[i]));
    }
  }
  if (kept == 0) {
    char host[80] = {};
    ws::gethostname(host, sizeof host);
    QtlLogPrintf("\nNo IpAddress found for '%s'\n", host);
  }
  return kept;
}

bool QtlUdpCollectLocalAddresses(Q0Cb* cb, UdpLine* line, const char* manualText, WORD port,
                                 IpListEntry* entry, DWORD* firstAddress) {
  bool result = false;
  line->socketCount = 0;
  if (!manualText || manualText[0] == 0 || manualText[0] == ' ') {
    QtlLogText("\r\n<* Using automatic find own IP addresses *>");
    bool dialUp = false;
    const int n = QtlUdpFindOwnAddresses(&dialUp, line->localAddrs, kUdpMaxLocal);
    line->socketCount = n > 0 ? static_cast<DWORD>(n) : 0;
    result = dialUp;
  } else {
    QtlLogText("\r\n<* Using manual IP address *>");
    QtlName name;
    std::memcpy(name.b, manualText, strnlen(manualText, 31));
    IpListEntry found;
    GetIPAddrFromName(name, &found, port, true);
    if (found.address) {
      line->localAddrs[0] = ntohl(found.address);
      line->socketCount = 1;
    }
    if (entry) *entry = found;
    result = true;
  }
  if (line->socketCount == 0) {
    QtlLogText("\r\n<* No valid local IP address *>");
    Fail(cb, kUdpErrNoLocalAddress, WSAGetLastError());
    return result;
  }
  if (firstAddress) *firstAddress = htonl(line->localAddrs[0]);
  return result;
}

void SocketReuseAddr(WORD /*protocol*/, SOCKET socket) {
  const int on = 1;
  if (ws::setsockopt(socket, WS_SOL_SOCKET, WS_SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                     sizeof on) == 0) {
    QtlLogText("Set sock option SO_REUSEADDR OK");
  } else {
    QtlLogPrintf("\r\n<* Set sock option SO_REUSEADDR failed %d *>", WSAGetLastError());
  }
}

void QtlTcpIpBind(Q0Cb* cb, UdpLine* line, SOCKET socket, WORD port, sockaddr_in* out,
                  DWORD address, bool bindToAddress, bool reuseAddress) {
  const int setting = IniBool("Bind_to_IP");
  DWORD chosen = INADDR_ANY;
  if (setting == 1) {
    QtlLogPrintf("\r\n<* Manual, bind to IP address 0x%08X*>", static_cast<unsigned>(address));
    chosen = address;
  } else if (setting == 0) {
    QtlLogText("\r\n<* Manual, bind to INADDR_ANY *>");
  } else if (bindToAddress) {
    QtlLogPrintf("\r\n<* Automatic, bind to IP address 0x%08X*>", static_cast<unsigned>(address));
    chosen = address;
  } else {
    QtlLogText("\r\n<* Automatic, bind to INADDR_ANY *>");
  }
  if (reuseAddress) SocketReuseAddr(9, socket);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = port;
  sa.sin_addr.s_addr = chosen;
  bool bound = false;
  int error = 0;
  for (int left = kBindTries; left > 0 && !bound; --left) {
    bound = ws::bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    if (bound) break;
    error = WSAGetLastError();
    QtlLogPrintf(" RL:%d ", left - 1);
    if (left > 1) std::this_thread::sleep_for(std::chrono::milliseconds(g_bindRetryMs.load()));
  }
  // A port that the system chose for an earlier socket of the line may have gone to
  // someone else meanwhile; the line then takes any port rather than fail.
  if (!bound && port != 0 && line && port == line->udpOwnPort && line->portBySystem) {
    QtlLogText(" RL0: 10 ");
    sa.sin_port = 0;
    for (int left = kBindTries; left > 0 && !bound; --left) {
      bound = ws::bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
      if (bound) break;
      error = WSAGetLastError();
      QtlLogPrintf(" RL0:%d ", left - 1);
      if (left > 1) std::this_thread::sleep_for(std::chrono::milliseconds(g_bindRetryMs.load()));
    }
  }
  if (out) *out = sa;
  if (!bound) {
    Fail(cb, kUdpErrBind, error);
    QtlLogPrintf("\r\n<* Bind socket failed %d *>", error);
    return;
  }
  if (sa.sin_port == 0) {
    sockaddr_in name{};
    int length = sizeof name;
    if (ws::getsockname(socket, reinterpret_cast<sockaddr*>(&name), &length) != 0) {
      Fail(cb, kUdpErrSockName, WSAGetLastError());
      QtlLogText("\r\n<* Get socket name failed *>");
      return;
    }
    if (out) out->sin_port = name.sin_port;
    if (line && line->udpOwnPort == 0 && name.sin_port != 0) {
      line->udpOwnPort = name.sin_port;
      line->portBySystem = 1;
      QtlLogPrintf(" Actual port=%u ", static_cast<unsigned>(ntohs(name.sin_port)));
    }
  }
}

bool UdpBuildUserList(Q0Cb* cb, UdpLine* line) {
  delete[] line->ipList;
  line->ipList = nullptr;
  line->ipListCount = 0;
  const bool hasList = line->userListNames || line->userListBinary;
  if (line->userListCount && !hasList) {
    QtlLogPrintf("\r\npTi->Q0CbTiNumberOfIpListEntries=%u but NO LISTENTRIES",
                 static_cast<unsigned>(line->userListCount));
    Fail(cb, kUdpErrList, 0);
    return false;
  }
  if (!line->userListCount && hasList) {
    QtlLogText("\r\nAllocated iplist but no listentries");
    line->userListNames = nullptr;
    line->userListBinary = nullptr;
  }
  if (line->userListCount) {
    IpListEntry* list = new (std::nothrow) IpListEntry[line->userListCount];
    if (!list) {
      QtlLogPrintf("\r\nNo memory allocated to pTi->Q0CbTipIpList (%u)",
                   static_cast<unsigned>(line->userListCount));
      Fail(cb, kUdpErrList, 0);
      return false;
    }
    for (WORD i = 0; i < line->userListCount; ++i) {
      IpListEntry& e = list[i];
      e.count = 1;
      if (line->userListNames) {
        char text[kUdpListNameSize] = {};
        std::memcpy(text, line->userListNames[i], kUdpListNameSize - 1);
        QtlLogText2("\r\nUDP broadcast list Resolving name ", text);
        char host[kUdpListNameSize];
        char port[kUdpListNameSize];
        HostPortSplitLast(text, host, sizeof host, port, sizeof port);
        e.port = PortFromText(port, line->udpPeerPort);
        if (host[0] == 0) {
          e.address = 0;
        } else {
          // A range keeps its own port; the count from the range parse stays.
          IpListEntry range;
          BroadcastRangeParse(text, &range);
          if (range.address != 0xFFFFFFFF) {
            e = range;
            if (e.port == 0) e.port = line->udpPeerPort;
          } else {
            e.address = ws::inet_addr(host);
            if (e.address == INADDR_NONE) e.address = LookUp(host);
          }
          if (e.address == INADDR_NONE) e.address = 0;
        }
      } else {
        e.address = htonl(line->userListBinary[i].address);
        const WORD port = line->userListBinary[i].port;
        e.port = port ? htons(port) : line->udpPeerPort;
      }
      IpEntryTrace(" ", e);
    }
    line->ipList = list;
    line->ipListCount = line->userListCount;
    return true;
  }
  char teacher[40] = {};
  OsIniReadA("TCPIP", "TeacherIpAddress", "", teacher, sizeof teacher);
  if (teacher[0]) {
    QtlLogText("\r\nUsing TeacherAddress from ini file *>");
    QtlName name;
    std::memcpy(name.b, teacher, strnlen(teacher, 31));
    IpListEntry found;
    GetIPAddrFromName(name, &found, line->udpOwnPort, false);
    IpListEntry* list = new (std::nothrow) IpListEntry[1];
    if (!list) {
      QtlLogText("\r\nNo memory allocated to pTi->Q0CbTipIpList (one entry only!)");
      Fail(cb, kUdpErrList, 0);
      return false;
    }
    found.count = 1;
    list[0] = found;
    line->ipList = list;
    line->ipListCount = 1;
  }
  return true;
}

void QtlTcpIpPutEntry(Q0Cb* cb, const QtlAddr& addr, const IpListEntry& entry) {
  QtlLogPrintf("\r\nQNS:QtlTcpIpPutEntry  QtlAddr=%02X%02X%02X%02X%02X%02X%02X%02X", addr.net,
               addr.port, addr.node[0], addr.node[1], addr.node[2], addr.node[3], addr.node[4],
               addr.node[5]);
  IpEntryTrace(" ip=", entry);
  QtlArtEntry* e = nullptr;
  if (Q3HlpARTFind(cb, addr, &e, true, true)) {
    QtlLogText(" QTL address found. Replacing Art info");
  } else if (e) {
    QtlLogText(" New entry: filling.");
  } else {
    QtlLogText(" No free entries in ART table. ");
    return;
  }
  std::memcpy(e->phys, &entry.address, 4);
  std::memcpy(e->phys + 4, &entry.port, 2);
}
