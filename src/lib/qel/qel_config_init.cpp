/*
 * Merges the owner's settings into the configuration record, then hands the stored copy to the
 * transport as a connect command. A refused record returns 613 and nothing is sent.
 */
#include "lib/qel/qel_config_init.h"

#include "lib/base/kx_wire_le.h"
#include "lib/qel/qel_config.h"
#include "lib/qtl/qel_hooks.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_dcb.h"

WORD QELConfigInit(bool answers, LONG handleCount, WORD idleSeconds) {
  BYTE record[kQelConfigBytes] = {};
  if (!QELConfigGet(record, sizeof record)) return kQelInitConfigFailed;
  record[kQelCfgRpcServer] = answers ? 1 : 0;
  if (handleCount != 0) KxStoreLe32(record + kQelCfgHandleCount, static_cast<DWORD>(handleCount));
  if (idleSeconds != 0) KxStoreLe16(record + kQelCfgIdleSeconds, idleSeconds);
  if (!QELConfigSet(record, sizeof record)) return kQelInitConfigFailed;

  QtlDcb block{};
  block.command = kQtlCmdCryptConnect;
  block.data = record;
  block.length = sizeof record;
  QtlSetCryptRequest(&block, static_cast<BYTE>(kQtlCryptKindKx << 4 | 1), 0);
  BYTE code = QTL2c(&block);
  // The pending command still points at block and record on this stack, so returning before it
  // finishes would leave it with dead memory.
  if (code == kQtlRcPending) code = QtlWaitCommandDone(&block);
  return code == 0 ? 0 : kQelInitFailed;
}
