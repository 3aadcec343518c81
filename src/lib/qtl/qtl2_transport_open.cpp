// The session engine's side of the transport open, in the least form the transport needs
// until that engine exists: it sizes and fills the parameter record, opens the transport
// and enters the station's name.

#include <new>

#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_probe.h"
#include "lib/qtl/qtl2_qns.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl2_services.h"
#include "lib/qtl/qtl3_compress.h"
#include "lib/qtl/qtl3_crypt.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/qtl/qtl_snm.h"
#include "lib/qtl/qtl_snm_posts.h"
#include "platform/sys/error.h"

namespace {

// The layers above the connection engine that a session engine runs with. Tests that open
// the engine by itself (QTL2Open) get none of them and install what they need.
void InstallLayers() {
  QtlNamesInstall();
  QtlRpcInstall();
  QtlProbeInstall();
  QtlStreamsInstall();
  Qtl3CompressInstall();
  Qtl3CryptInstall();
  QtlSnmInstall();
  QtlQnsInstall();
  // The layer services open and close the manager and hand it its remote requests; the
  // built-in services reach the manager and the power-on sender through the RPC owner.
  QtlSnmServiceHooks* snm = QtlSnmServices();
  snm->open = SnmOpen;
  snm->close = SnmClose;
  snm->rpcRequest = SnmRpcRequest;
  QtlRpcOwner()->powerOn = [](const BYTE node[6]) { Q3PowerOnRequest(node); };
  QtlRpcOwner()->securityFlags = [](const BYTE* request, WORD) { return SnmSetSecurityFlags(request); };
}

constexpr WORD kKernelQueueServer = 30000;
constexpr WORD kKernelQueueClient = 1000;

QtlTransportParams* g_record = nullptr;

void FreeRecord(QtlTransportParams* p) {
  if (!p) return;
  delete[] p->names;
  delete[] p->ports;
  delete[] p->layer1.lineTable;
  delete[] p->layer1.list8;
  delete[] p->layer1.hwFilter.list;
  delete p;
}

bool InRange(WORD value, WORD low, WORD high) { return value >= low && value <= high; }

}  // namespace

QtlTransportParams* QtlTransportOpen(const QtlTransportOwner& owner) {
  if (g_record) {
    QtlLogText("\r\nQtlTransportOpen: already open");
    SetLastError(ERROR_BUSY);
    return nullptr;
  }
  if (!InRange(owner.nameCount, 3, 32767) || !InRange(owner.portCount, 12, 255) ||
      !InRange(owner.lineCount, 1, 64) || !InRange(owner.list8Count, 1, 64)) {
    QtlLogText("\r\nQtlTransportOpen: table size out of range");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* p = new (std::nothrow) QtlTransportParams();
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  p->names = new (std::nothrow) QtlOwnerName[owner.nameCount]();
  p->nameCount = owner.nameCount;
  p->ports = new (std::nothrow) QtlPort[owner.portCount]();
  p->portCount = owner.portCount;
  p->layer1.lineTable = new (std::nothrow) Cb0tEntry[owner.lineCount]();
  p->layer1.lineCount = owner.lineCount;
  p->layer1.list8 = new (std::nothrow) BYTE[owner.list8Count][8]();
  p->layer1.list8Count = owner.list8Count;
  p->layer1.hwFilter.list = new (std::nothrow) BYTE[kQtlHwFilterRoom][6]();
  p->layer1.hwFilter.room = kQtlHwFilterRoom;
  p->layer1.hwFilter.count = 0;
  if (!p->names || !p->ports || !p->layer1.lineTable || !p->layer1.list8 ||
      !p->layer1.hwFilter.list) {
    FreeRecord(p);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  for (WORD i = 0; i < owner.portCount; ++i) p->ports[i].timer = kQtlTimerOff;
  p->layer1.kernelQueueSize = owner.serverMode ? kKernelQueueServer : kKernelQueueClient;
  p->layer1.serverMode = owner.serverMode ? 1 : 0;
  for (std::size_t i = 0; i < kQtlProtocolCount; ++i) {
    p->layer1.protocolRequests[i] = owner.protocolRequests[i];
  }
  p->moduleKind = owner.moduleKind;
  p->sessionConfig = owner.sessionConfig;
  p->appPost = owner.appPost;
  p->userRoutine = owner.userRoutine;

  if (owner.upperLayers) InstallLayers();
  QTL2Open(p);
  if (!QtlIsOpen() || QtlParams() != p) {
    FreeRecord(p);
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
  g_record = p;
  // ADD NAME with its announcements comes with the name layer; until then the name is
  // entered directly, which is what the waiting ADD NAME ends in on a quiet network.
  if (owner.stationName) {
    const WORD code = QTL0AddName(*owner.stationName);
    if (code != 0) QtlLogPrintf("\r\nQtlTransportOpen: station name not added, %u", code);
  }
  return p;
}

void QtlTransportClose() {
  if (!g_record) return;
  QTL2Close();
  FreeRecord(g_record);
  g_record = nullptr;
}
