#include "lib/qtl/qtl2_services.h"

#include <cstring>

#include "lib/base/kx_wire_le.h"
#include "lib/base/os_heap.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"

namespace {

QtlSnmServiceHooks g_snm{};
QtlDcb g_servicesBlock{};
// The layer's services area of the transport state: nothing in this layer reads it yet,
// but its owner expects it cleared at every open.
BYTE g_servicesArea[40]{};

constexpr WORD kNoTimer = 65535;
constexpr BYTE kNoMemory = 0xF7;

void EmptyAnswer(QtlDcb* server, BYTE* request) {
  KxStoreLe16(request + kQ3RpcLengthAt, 0);
  QtlLogText("\r\n#3]");
  QtlDcb reply{};
  reply.command = kQtlCmdReplyProc;
  reply.data = request;
  reply.port = server->port;
  if (QTL2c(&reply) == kQtlRcPending) QtlWaitCommandDone(&reply);
}

}  // namespace

QtlSnmServiceHooks* QtlSnmServices() { return &g_snm; }
QtlDcb* Q3ServicesBlock() { return &g_servicesBlock; }

const char* Q3ServiceName(BYTE subId) {
  switch (subId) {
    case 1: return "Log ";
    case 2: return "User";
    case 3: return "Info log/access";
    case 4: return "SNM:";
    case 5: return "ACCESS";
    case 6: return "Help Tch";
    case 10: return "calling Owner back";
    case 11: return "modem string";
    case 12: return "Gw Info";
    case 13: return "Dns lookup";
    default: return " Not Found";
  }
}

WORD Q2OpenServices() {
  std::memset(g_servicesArea, 0, sizeof g_servicesArea);
  g_servicesBlock = QtlDcb{};
  if (g_snm.open) {
    const WORD rc = g_snm.open();
    if (rc != 0) {
      QtlLogText(" Q2OpenServices: SNM failed ");
      return rc;
    }
  }
  g_servicesBlock.work[kQtlExecClassAt] = kQtlServiceClass3;
  QtlRpcSetWord(&g_servicesBlock, kQtlExecTimerAt, kNoTimer);
  g_servicesBlock.command = kQtlCmdExecuteProc2;
  g_servicesBlock.postRoutine = Q3ServicesPost;
  QTL2c(&g_servicesBlock);
  QtlLogText(" Q3OpenServices ");
  return 0;
}

void Q3CloseServices() {
  if (g_snm.close) g_snm.close();
  // A server block with class 0 withdraws the one that is chained.
  g_servicesBlock.work[kQtlExecClassAt] = 0;
  const BYTE rc = QTL2c(&g_servicesBlock);
  if (rc != kQtlRcCancelled && rc != kQtlRcPending) QtlLogPrintf(" Q3CloseServices: RETCODE=%02X", rc);
  QtlLogText(" Now free DCB:");
}

void Q3ServicesPost(QtlDcb* block) {
  BYTE* request = block ? static_cast<BYTE*>(block->data) : nullptr;
  if (!request) {
    QtlLogText(" [3# timer:#3]");
    return;
  }
  const BYTE subId = request[kQ3RpcSubIdAt];
  QtlLogIndent(0, nullptr);
  QtlLogPrintf("[3# %02X %s", subId, Q3ServiceName(subId));
  if (subId == 4 || subId == 10 || subId == 11) {
    if (g_snm.rpcRequest) {
      g_snm.rpcRequest(request);
      QtlLogText("\r\n#3]");
      return;
    }
    // Without the manager nobody would ever answer; the caller gets an empty answer
    // instead of waiting out its retries.
  }
  EmptyAnswer(block, request);
}

BYTE Q3PowerOnRequest(const BYTE node[6]) {
  BYTE* buffer = static_cast<BYTE*>(OsHeapAlloc1(kQtlPowerOnBufferSize));
  if (!buffer) return kNoMemory;
  std::memset(buffer, 0, kQtlPowerOnBufferSize);
  KxStoreLe16(buffer + kQ3RpcLengthAt, kQtlPowerOnPayload);
  buffer[kQ3RpcClassAt] = kQtlServiceClass3;
  buffer[kQ3RpcSubIdAt] = kQ3ServicePowerOnSubId;
  std::memset(buffer + kQtlPowerOnMagicAt, 0xFF, 6);
  for (int i = 0; i < 16; ++i) std::memcpy(buffer + kQtlPowerOnMagicAt + 6 + 6 * i, node, 6);

  QtlDcb call{};
  call.command = kQtlCmdCallRemoteProc;
  QtlRpcSetWord(&call, kQtlRpcWantedAt, 1);
  QtlRpcSetWord(&call, kQtlRpcRetryAt, 9);
  call.work[kQtlRpcAttemptsAt] = 4;
  QtlRpcSetWord(&call, kQtlRpcRoomAt, static_cast<WORD>(kQtlPowerOnBufferSize));
  call.data = buffer;
  call.length = kQtlPowerOnBufferSize;
  BYTE rc = QTL2c(&call);
  if (rc == kQtlRcPending) rc = QtlWaitCommandDone(&call);
  OsHeapFree(buffer);
  return rc;
}
