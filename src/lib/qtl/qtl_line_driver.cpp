#include "lib/qtl/qtl_line_driver.h"

#include <atomic>
#include <cstring>

#include "lib/base/qtl_trace.h"

namespace {

// TCP and the tunnel are present in the table but their driver is not linked yet; loading
// must refuse rather than leave the transport calling an empty slot 0 for a present record.
WORD StreamDriverMissingLoad() {
  QtlLogText("\r\nQTLTCP: driver not available");
  return kQtlLineNotAvailable;
}

QtlLineDriverEntries UdpEntries() {
  QtlLineDriverEntries e;
  e.loadProtocol = QtlUdpLoadProtocol;
  e.unloadProtocol = QtlUdpUnloadProtocol;
  e.openLine = QtlUdpOpenLine;
  e.call = QtlUdpCallOrListen;
  e.listen = QtlUdpCallOrListen;
  e.hangUp = QtlUdpHangUp;
  e.closeLine = QtlUdpCloseLine;
  e.sendPacket = QtlUdpSendPacket;
  e.derefSart = QtlUdpDerefSart;
  return e;
}

QtlLineDriverEntries MissingStreamEntries() {
  QtlLineDriverEntries e;
  e.loadProtocol = StreamDriverMissingLoad;
  return e;
}

struct DefaultTable {
  QtlProtocolRecord records[kQtlProtocolCount];
  DefaultTable() {
    static const char* const kNames[kQtlProtocolCount] = {
        "0",     "NB",     "IPX",   "UART", "CAPI", "APPC",  "CAPI2", "TAPI",
        "MEMORY", "TCPIP", "DCOM",  "TCP",  "IRDA", "TCPV6", "14"};
    for (BYTE i = 0; i < kQtlProtocolCount; ++i) {
      records[i].number = i;
      records[i].name = kNames[i];
    }
    QtlProtocolRecord& udp = records[kQtlProtocolUdp];
    udp.present = 1;
    udp.routeFlagA = 1;
    udp.routeFlagB = 1;
    udp.addrCmpOffset = 0;
    udp.addrCmpLength = static_cast<WORD>(kQtlSockAddrSize);
    udp.entries = UdpEntries();
    // Both TCP protocols compare only the tunnel id, so every connection of one tunnel
    // reaches the same block whatever its source port.
    for (BYTE n : {kQtlProtocolTcp, kQtlProtocolTcpV6}) {
      QtlProtocolRecord& tcp = records[n];
      tcp.present = 1;
      tcp.routeFlagA = 0;
      tcp.routeFlagB = 1;
      tcp.addrCmpOffset = static_cast<WORD>(kQtlSockAddrSize);
      tcp.addrCmpLength = static_cast<WORD>(kQtlTunnelIdSize);
      tcp.entries = MissingStreamEntries();
    }
  }
};

const DefaultTable& Default() {
  static const DefaultTable table;
  return table;
}

std::atomic<const QtlProtocolRecord*> g_installed{nullptr};

}  // namespace

const QtlProtocolRecord* QtlDefaultProtocolTable() { return Default().records; }

const QtlProtocolRecord* QtlGetProtocolTable() {
  const QtlProtocolRecord* table = g_installed.load(std::memory_order_acquire);
  return table != nullptr ? table : QtlDefaultProtocolTable();
}

void QtlSetProtocolTable(const QtlProtocolRecord* table) {
  g_installed.store(table, std::memory_order_release);
}

const QtlProtocolRecord* QtlProtocolRecordFor(DWORD protocol) {
  if (protocol >= kQtlProtocolCount) return nullptr;
  return &QtlGetProtocolTable()[protocol];
}

DWORD QtlAddrToHwAddr(const QtlAddr* addr, BYTE* hwAddr) {
  if (addr == nullptr || hwAddr == nullptr) return 1;
  bool allZero = true;
  bool allOnes = true;
  for (BYTE b : addr->node) {
    allZero = allZero && b == 0x00;
    allOnes = allOnes && b == 0xFF;
  }
  if (allZero || allOnes) return 1;
  std::memcpy(hwAddr, addr->node, sizeof addr->node);
  return 0;
}

WORD QtlUdpLoadProtocol() {
  QtlLogText("\r\nQtlUdp: driver not available");
  return kQtlLineNotAvailable;
}

void QtlUdpUnloadProtocol() {}

void QtlUdpOpenLine(Q0Cb* cb) { QtlLogPrintf("\r\nQtlUdpOpenLine(%p): driver not available", cb); }

void QtlUdpCallOrListen(Q0Cb* cb) {
  QtlLogPrintf("\r\nQtlUdpCallOrListen(%p): driver not available", cb);
}

void QtlUdpHangUp(Q0Cb* cb) { QtlLogPrintf("\r\nQtlUdpHangUp(%p): driver not available", cb); }

void QtlUdpCloseLine(Q0Cb* cb) {
  QtlLogPrintf("\r\nQtlUdpCloseLine(%p): driver not available", cb);
}

void QtlUdpSendPacket(Q0Cb* cb, BYTE* /*packet*/, DWORD length) {
  QtlLogPrintf("\r\nQtlUdpSendPacket(%p, %u): driver not available", cb, length);
}

// The UDP driver keeps no reference to routing records.
void QtlUdpDerefSart(Q0Cb* /*cb*/, QtlSartEntry* /*entry*/) {}

void QtlUdpSendBroadcastList(Q0Cb* cb, BOOL /*skipOwnAddresses*/) {
  QtlLogPrintf("\r\nQtlUdpSendBroadcastList(%p): driver not available", cb);
}

void QtlTcpIpPutEntry(Q0Cb* cb, const QtlAddr* /*addr*/, const BYTE* /*udpAddr*/) {
  QtlLogPrintf("\r\nQtlTcpIpPutEntry(%p): driver not available", cb);
}
