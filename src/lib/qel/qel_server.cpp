// The key-exchange server: the RPC server's post routine and the OFFER, REOFFER and
// KEYSIGN processing of the answering side, and the exchange context start both sides use.

#include "lib/qel/qel_server.h"

#include <cstring>

#include "lib/base/os_heap.h"
#include "lib/base/qel_jobs.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_family.h"
#include "lib/qel/qel_kill.h"
#include "lib/qel/qel_messages.h"
#include "lib/qel/qel_pool.h"
#include "lib/qel/qel_rpc.h"

namespace {

constexpr DWORD kAddressInHeader = 18;
constexpr DWORD kAddressBytes = 8;
constexpr DWORD kMinKeySignUnits = 5;
constexpr DWORD kDefaultSessions = 160;
constexpr DWORD kMaxSessions = 65535;
constexpr DWORD kDefaultLife = 180;

BYTE* Out(QEL2CHandle* h) { return h->workBlock + kQelWorkOut; }
BYTE* In(QEL2CHandle* h) { return h->workBlock + kQelWorkIn; }
void StoreCount(QEL2CHandle* h, DWORD offset, DWORD v) {
  std::memcpy(h->workBlock + offset, &v, sizeof v);
}

bool Accepting() { return (QelServerFlags() & 1) != 0; }

// A root that goes gives up its exchange context (whose jobs write into the block that
// goes with it) and its exchange keys (whose cipher contexts live outside the block).
void ReleaseRootState(QEL2CHandle* h) {
  if (h->familyRoot != h) return;
  QelPkFinish(h);
  QelReleaseExchangeKeys(h);
}

// The end of a failed request on a handle it found or made.
void KillBadSession(QEL2CHandle* h) {
  QtlLogText("kill bad session ");
  const DWORD value = h->handle;
  h->state = kQelHandleIdle;
  ReleaseRootState(h);
  QelReleaseBusy(h);
  if (h->handle == value) QelKillChain(h, kQelKillAll);
}

// The record count and slot mask of the handle table, as QEL2CInit computes them from the
// configuration: the reply cache of the RPC server has one entry per record.
void TableShape(DWORD* count, DWORD* mask) {
  const LONG configured = QelConfigHandleCount();
  DWORD n = configured < 1 ? kDefaultSessions : static_cast<DWORD>(configured);
  if (n < 2) n = 2;
  if (n > 65536) n = 65536;
  DWORD m = 65535;
  if (n <= 32768) {
    DWORD p = 1;
    while (p * 2 < n) p *= 2;
    m = 2 * p - 1;
  }
  *count = n;
  *mask = m;
}

}  // namespace

// ---- the exchange context -----------------------------------------------------------------

WORD QEL0PkInit(QEL2CHandle* root) {
  if (!root || !root->workBlock) return kQelErrArgument;
  const QelAlgChoice& entry = QelAlgChoiceOf(root->algorithmChoice);
  const QelPkDescriptor* d = root->client ? entry.clientParam : entry.serverParam;
  QelPkExchange* ex = QelExchangeOf(root);
  WORD e = 0;
  if (!entry.available || !d) {
    e = kQelErrUnsupportedAlg;
  } else if (root->killLater) {
    e = kQelErrKillPending;
  } else if (!ex) {
    e = kQelErrArgument;
  } else if (!root->client) {
    // The server's key pair comes from the client's group, named by the seed in front of
    // the client's value.
    e = QelPlacePeerValue(d, ex, In(root));
  }
  if (!e && !QelPkStart(d, ex)) e = ex->error ? ex->error : kQelPoolAgreeFailed;
  if (e) QtlLogText("QEL0PkInit failed");
  return e;
}

WORD QelPkWaitOwnValue(QEL2CHandle* root) {
  QelPkExchange* ex = QelExchangeOf(root);
  if (!ex || !ex->descriptor) return kQelErrNotEnabled;
  QelJobWait(&ex->jobs[1], kQelJobFinished, 0);
  return ex->error;
}

WORD QelPkWaitSecret(QEL2CHandle* root) {
  QelPkExchange* ex = QelExchangeOf(root);
  if (!ex || !ex->descriptor) return kQelErrNotEnabled;
  QelJobWait(&ex->jobs[2], kQelJobFinished, 0);
  QelJobWait(&ex->jobs[4], kQelJobFinished, 0);
  return ex->error;
}

void QelPkFinish(QEL2CHandle* root) {
  QelPkExchange* ex = QelExchangeOf(root);
  if (ex && ex->descriptor && !ex->aborted) QelPkRelease(ex);
}

// ---- offers -------------------------------------------------------------------------------

WORD ServerProcessOpcodeOffer(BYTE opcode, const BYTE* m, DWORD units, const BYTE** reply,
                              DWORD* replyUnits, const BYTE* header) {
  WORD e = 0;
  QEL2CHandle* h = nullptr;
  bool kill = false;
  if (!Accepting()) {
    e = kQelErrNotEnabled;
  } else if (!m || units < 1) {
    e = kQelErrShort;
  } else if (m[kQelMsgFlags] & kQelFlagServer) {
    e = kQelErrDirection;
  } else if (opcode == kQelOpReoffer) {
    const DWORD value = KxLoadLe32(m + kQelMsgServerHandle);
    QtlLogPrintf("\nReOffer for %08lX...", static_cast<unsigned long>(value));
    h = QEL2CFindHandle(value);
    if (!h) {
      e = kQelErrHandle;
    } else if (h->killLater) {
      e = kQelErrKillPending;
      kill = true;
    } else if (h->busy || h->state != kQelHandleOffered || h->client) {
      e = kQelErrBusy;
    } else {
      // From here every failure ends the handle, a failed busy mark included.
      kill = true;
      if (!QelMarkBusy(h)) e = kQelErrBusy;
    }
  } else if (KxLoadLe32(m + kQelMsgServerHandle) != 0) {
    e = kQelErrUnexpected;
  } else {
    e = QelAllocHandle(true, &h);
    kill = e == 0;
  }

  if (!e) {
    if (header) std::memcpy(h->remoteAddress, header + kAddressInHeader, kAddressBytes);
    const DWORD familyValue = KxLoadLe32(m + kQelMsgParam);
    if (familyValue) {
      QEL2CHandle* family = QEL2CFindHandle(familyValue);
      if (!family) {
        e = kQelErrHandle;
      } else if (family->killLater & kQelKillDrop) {
        e = kQelErrKillPending;
      } else if (opcode == kQelOpOffer) {
        QEL2CHandle* end = QelChainEnd(family);
        if (!end || end->familyRoot != family || !family->established) {
          e = kQelErrNotEstablished;
        } else if (family->client || !(family->remoteFlags & 1)) {
          e = kQelErrMismatch;
        } else {
          h->predecessor = end;
          h->siblingLink = end->successorsWaiting;
          end->successorsWaiting = h;
        }
      } else {
        QEL2CHandle* p = h->predecessor;
        if (!p || p->familyRoot != family || p->successor) e = kQelErrMismatch;
      }
    } else if (opcode == kQelOpReoffer && h->predecessor) {
      e = kQelErrMismatch;
    }
  }

  DWORD outUnits = 0;
  if (!e) {
    StoreCount(h, kQelWorkInUnits, units);
    // The handle stays busy while the lock is given up: kills on it wait for the release.
    QelKxUnlock();
    const WORD check = QelCheckRemoteVersion(h, m, units, opcode);
    if (check == kQelErrUnsupportedAlg) {
      QelKxLock();
      e = QelBuildRejection(h, &outUnits);
      if (!e) h->state = kQelHandleOffered;
    } else if (check) {
      QelKxLock();
      e = check;
    } else {
      QtlLogText("validated ");
      // Never longer than an offer here: the check answered longer ones with a rejection.
      std::memcpy(In(h), m, units * kQelUnitBytes);
      e = QEL0PkInit(h);
      if (!e) QtlLogText("algCho inited ");
      if (!e) e = QelTakePeerValue(h, In(h));
      if (!e) e = QelPkWaitOwnValue(h);
      if (!e) e = QelBuildOffer(h, 0, &outUnits);
      if (!e) QtlLogText("filled offer ");
      if (!e) e = QelPkWaitSecret(h);
      // An exchange that failed is stopped before the lock is taken again: its jobs may
      // still be running.
      if (e) QelPkFinish(h);
      QelKxLock();
      if (!e) e = QelFinishOffer(h);
      QelPkFinish(h);
      if (!e) h->state = kQelHandleConfirming;
    }
  }

  if (e) {
    if (kill && h) KillBadSession(h);
    QtlLogPrintf(" ServerProcessOpcodeOffer error : %u ", unsigned(e));
    return e;
  }
  if (reply) *reply = Out(h);
  if (replyUnits) *replyUnits = outUnits;
  return 0;
}

// ---- KEYSIGN ------------------------------------------------------------------------------

WORD QelServerKeySign(const BYTE* m, DWORD units, const BYTE** reply, DWORD* replyUnits) {
  if (!Accepting()) return kQelErrNotEnabled;
  if (!m) return kQelErrShort;
  const DWORD familyValue = KxLoadLe32(m + kQelMsgParam);
  const DWORD serverValue = KxLoadLe32(m + kQelMsgServerHandle);
  QEL2CHandle* h = nullptr;
  WORD e = 0;
  if (familyValue) {
    if (serverValue) return kQelErrSignNewFamily;
    e = QelAllocHandle(false, &h);
    if (e) return e;
    h->state = kQelHandleConfirming;
  } else {
    h = QEL2CFindHandle(serverValue);
    if (!h) return kQelErrHandle;
    if (h->killLater) {
      e = kQelErrKillPending;
    } else if (h->busy || h->client || h->state != kQelHandleConfirming) {
      return kQelErrBusy;
    } else if (!QelMarkBusy(h)) {
      e = kQelErrBusy;
    }
  }

  DWORD outUnits = 0;
  if (!e) {
    if (units < kMinKeySignUnits) {
      e = kQelErrShort;
    } else if (units > kQelMaxMessageUnits) {
      e = kQelErrTooLong;
    }
  }
  if (!e) {
    std::memcpy(In(h), m, units * kQelUnitBytes);
    StoreCount(h, kQelWorkInUnits, units);
    e = QelCheckKeySign(h, In(h));
    if (!e) {
      std::memcpy(h->purpose, In(h) + kQelSignPurpose, kQelPurposeBytes);
      e = QelValidateKeySign(h, In(h), units);
    }
    if (!e) e = QelBuildKeySign(h, &outUnits);
    if (!e) e = QelActivateKey(h);
  }
  if (e) {
    KillBadSession(h);
    return e;
  }
  if (reply) *reply = Out(h);
  if (replyUnits) *replyUnits = outUnits;
  return 0;
}

// ---- the post routine ---------------------------------------------------------------------

WORD QEL2CserverPost(bool retry, bool skip, BYTE opcode, const BYTE* request, DWORD units,
                     const BYTE** reply, DWORD* replyUnits, const BYTE* header) {
  if (!reply) return kQelErrArgument;
  if (*reply) {
    // The reply went out (or was given up): the handle it named is free for the next step.
    const BYTE* sent = *reply;
    const DWORD value = KxLoadLe32(sent + kQelMsgServerHandle);
    if (opcode == kQelOpKeyKill) {
      // The kill's reply is a copy; its handle was released when the kill was applied.
      QelFreeKillReply(sent);
    } else if (QEL2CHandle* h = QEL2CFindHandle(value)) {
      if (opcode == kQelOpKeySign && h->workBlock) {
        QelWipe(h->workBlock, kQelHandleWorkBlockBytes);
        OsHeapFree(h->workBlock);
        h->workBlock = nullptr;
      }
      if (h->killLater & kQelKillDrop) ReleaseRootState(h);
      QelReleaseBusy(h);
    }
    *reply = nullptr;
    if (replyUnits) *replyUnits = 0;
    return 0;
  }
  if (skip) return 0;
  if (retry) return kQelErrRetry;

  QelTraceMessage(opcode, kQelDirRequestIn, request, units);
  WORD rc = kQelErrUnknownOpcode;
  switch (opcode) {
    case kQelOpOffer:
    case kQelOpReoffer:
      rc = ServerProcessOpcodeOffer(opcode, request, units, reply, replyUnits, header);
      break;
    case kQelOpKeySign:
      rc = QelServerKeySign(request, units, reply, replyUnits);
      break;
    case kQelOpKeyKill:
      rc = QEL2CServerKeyKill(request, units, reply, replyUnits);
      break;
    default:
      break;
  }
  if (rc == 0) {
    rc = kQelErrReplyReady;
  } else {
    QtlLogPrintf(" QEL2CserverPost Retcode : %u ", unsigned(rc));
  }
  if (rc == kQelErrReplyReady && *reply && replyUnits && *replyUnits)
    QelTraceMessage(opcode, kQelDirReplyOut, *reply, *replyUnits);
  return rc;
}

// ---- module start and stop ----------------------------------------------------------------

bool QelServerStart() {
  if (!QelConfigRpcServer()) return true;
  const LONG configured = QelConfigHandleCount();
  DWORD sessions = configured < 1 ? kDefaultSessions : static_cast<DWORD>(configured);
  if (sessions > kMaxSessions) sessions = kMaxSessions;
  const WORD idle = QelConfigIdleSeconds();
  const DWORD life = idle == 0 ? kDefaultLife : idle;
  DWORD count = 0;
  DWORD mask = 0;
  TableShape(&count, &mask);
  return StartRPCServer(sessions, life, QEL2CserverPost, count, mask) == 0;
}

// Also after a start that failed half-way: the stop frees whatever the start made.
void QelServerStop() { QEL2CPkS_StopRPCServer(); }
