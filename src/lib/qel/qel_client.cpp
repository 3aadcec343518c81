// The key client: new families (offer round, then KEYSIGN), new members and replacements
// (KEYSIGN only), drops; the key exchange's start with the engine.

#include "lib/qel/qel_client.h"

#include <atomic>
#include <cstring>

#include "lib/base/kx_module.h"
#include "lib/base/os_heap.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_kill.h"
#include "lib/qel/qel_messages.h"
#include "lib/qel/qel_server.h"
#include "lib/qel/qel_stream.h"
#include "lib/qel/qel_testing.h"
#include "lib/qtl/qtl3_crypt.h"
#include "platform/sys/sync.h"

namespace {

std::atomic<QelClientRpcSender> g_sender{nullptr};
std::atomic<DWORD> g_requests{0};
// Set by the module start that opened the table: a clean-up run without it (a start list
// that failed earlier, an engine closing in a process whose table another owner opened)
// leaves the table and the cipher alone.
std::atomic<bool> g_handlesStarted{false};

constexpr DWORD kAddressBytes = 8;
constexpr DWORD kNoStatus = 0xFFFFFFFFu;

BYTE* OutArea(QEL2CHandle* h) { return h->workBlock + kQelWorkOut; }
BYTE* InArea(QEL2CHandle* h) { return h->workBlock + kQelWorkIn; }

DWORD LoadCount(const BYTE* work, DWORD offset) {
  DWORD v = 0;
  std::memcpy(&v, work + offset, sizeof v);
  return v;
}
void StoreCount(BYTE* work, DWORD offset, DWORD v) { std::memcpy(work + offset, &v, sizeof v); }

HANDLE EventOf(const QEL2CHandle* h) {
  HANDLE event = nullptr;
  if (h->workBlock) std::memcpy(&event, h->workBlock + kQelWorkEvent, sizeof event);
  return event;
}
void SetEventOf(QEL2CHandle* h, HANDLE event) {
  std::memcpy(h->workBlock + kQelWorkEvent, &event, sizeof event);
}

void CloseEventOf(QEL2CHandle* h) {
  if (!h->workBlock) return;
  if (HANDLE event = EventOf(h)) CloseHandle(event);
  SetEventOf(h, nullptr);
}

// The messages are spent once the key is active; a later kill needs none of them.
void ReleaseWorkBlock(QEL2CHandle* h) {
  if (!h->workBlock) return;
  CloseEventOf(h);
  QelWipe(h->workBlock, kQelHandleWorkBlockBytes);
  OsHeapFree(h->workBlock);
  h->workBlock = nullptr;
}

bool PlausibleAddress(const BYTE* address) {
  if (address[0] == 0) return false;
  for (DWORD i = 2; i < kAddressBytes; ++i)
    if (address[i] != 0) return true;
  return false;
}

// Key kills of client handles travel through the same RPC sender as their own messages.
WORD ClientRpcSend(const BYTE* address, BYTE opcode, void* context, const BYTE* units,
                   DWORD unitCount, WORD timeout, BYTE retries, QelRpcCompletion completion) {
  const QelClientRpcSender sender = g_sender.load();
  return (sender ? sender : QEL2CPk_SendRPCPacket)(address, opcode, context, units, unitCount,
                                                  timeout, retries, completion);
}

// Sends one message of the handle and waits for its completion with the lock released;
// the handle stays busy, so nothing frees it meanwhile. Answers the completion status.
WORD SendAndWait(QEL2CHandle* h, BYTE opcode, DWORD units, WORD timeout, BYTE retries) {
  StoreCount(h->workBlock, kQelWorkStatus, kNoStatus);
  StoreCount(h->workBlock, kQelWorkInUnits, 0);
  const BYTE* address = h->familyRoot ? h->familyRoot->remoteAddress : h->remoteAddress;
  const HANDLE event = EventOf(h);
  QelKxUnlock();
  WORD rc = ClientRpcSend(address, opcode, h, OutArea(h), units, timeout, retries,
                          QelClientReplyDone);
  if (rc == 0) WaitForSingleObject(event, INFINITE);
  QelKxLock();
  if (rc != 0) return rc;
  return static_cast<WORD>(LoadCount(h->workBlock, kQelWorkStatus));
}

// The parameter jobs take no lock of ours and the handle stays busy while they run, so the
// lock is given up meanwhile: the server of this engine may need it to answer others.
WORD WaitUnlocked(WORD (*wait)(QEL2CHandle*), QEL2CHandle* h) {
  QelKxUnlock();
  const WORD e = wait(h);
  QelKxLock();
  return e;
}

// Offer rounds of a new family; on success the family's exchange keys are derived.
WORD OfferRounds(QEL2CHandle* h, WORD timeout, BYTE retries) {
  WORD e = 0;
  for (DWORD round = 1;; ++round) {
    e = QEL0PkInit(h);
    if (!e) e = WaitUnlocked(QelPkWaitOwnValue, h);
    if (e) break;
    DWORD units = 0;
    e = QelBuildOffer(h, 0, &units);
    if (e) break;
    h->state = kQelHandleOffered;
    e = SendAndWait(h, static_cast<BYTE>(round == 1 ? kQelOpOffer : kQelOpReoffer), units,
                    timeout, retries);
    if (e) break;
    const DWORD replyUnits = LoadCount(h->workBlock, kQelWorkInUnits);
    e = QelCheckRemoteVersion(h, InArea(h), replyUnits, round);
    if (e == kQelErrUnsupportedAlg) {
      // The rejection names what the server takes; the choice is made again from it, and
      // the operator's minimum still holds (674 when the server offers only weaker ones).
      e = QelTakeRejection(h, InArea(h), replyUnits, round);
      if (e) break;
      QelPkFinish(h);
      continue;
    }
    if (e) break;
    e = QelTakePeerValue(h, InArea(h));
    if (e) break;
    e = WaitUnlocked(QelPkWaitSecret, h);
    if (!e) e = QelFinishOffer(h);
    break;
  }
  // The derived keys live on in the exchange block; the parameter work is done.
  QelPkFinish(h);
  return e;
}

WORD KeySignRound(QEL2CHandle* h, WORD timeout, BYTE retries) {
  QEL2CHandle* root = h->familyRoot;
  if (!root) return kQelErrRootMissing;
  if (QelIsOldPeer(root->remoteVersion[1]) && QelPurposeIsRpcChannel(h->purpose))
    return kQelErrOldPeer;
  DWORD units = 0;
  WORD e = QelBuildKeySign(h, &units);
  if (e) return e;
  h->state = kQelHandleConfirming;
  e = SendAndWait(h, kQelOpKeySign, units, timeout, retries);
  if (e) return e;
  if (h->killLater) return kQelErrKillPending;
  const DWORD replyUnits = LoadCount(h->workBlock, kQelWorkInUnits);
  if (replyUnits == 0) return kQelErrShort;
  e = QelCheckKeySign(h, InArea(h));
  if (!e) e = QelValidateKeySign(h, InArea(h), replyUnits);
  if (!e) e = QelActivateKey(h);
  return e;
}

// Kills a failed request's handle (its chain) and tells the server, which releases it.
void KillFailed(QEL2CHandle* h, WORD cause) {
  CloseEventOf(h);
  QelSendKill(h, cause, 3, ClientRpcSend);
}

// A drop of the key named by `value` and of its chain; the server is told.
WORD Drop(DWORD value) {
  QEL2CHandle* h = QEL2CFindHandle(value);
  if (!h) return kQelErrHandle;
  if (h->busy) return kQelErrBusy;
  if (!QelMarkBusy(h)) return kQelErrHandle;
  QelSendKill(h, 0, 3, ClientRpcSend);
  return 0;
}

// A new key: a new family, a member of one, or the next key of a chain. Once a handle
// exists every failure kills it (the server's twin too, when it has one).
WORD Obtain(const BYTE* address, WORD timeout, BYTE retries, DWORD flags, DWORD given,
            const BYTE* purpose, BYTE wanted, BYTE sendLevel, BYTE receiveLevel, DWORD* out,
            BYTE* actualChoice) {
  const bool replace = (flags & kQelClientReplace) != 0;
  const bool newFamily = !replace && given < 256;
  if (!(QelServerFlags() & 1)) return kQelErrNotEnabled;
  QEL2CHandle* h = nullptr;
  WORD e = QelAllocHandle(newFamily, &h);
  if (e) return e;
  g_requests.fetch_add(1);
  h->requestFlags = flags;
  h->client = 1;
  h->sendLevel = sendLevel;
  h->receiveLevel = receiveLevel;
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event) {
    e = kQelErrNoEvent;
  } else {
    SetEventOf(h, event);
  }

  if (!e && replace) {
    QEL2CHandle* named = QEL2CFindHandle(given);
    QEL2CHandle* end = named ? QelChainEnd(named) : nullptr;
    QEL2CHandle* root = end ? end->familyRoot : nullptr;
    if (!end) {
      e = kQelErrHandle;
    } else if (!root) {
      e = kQelErrRootMissing;
    } else {
      h->algorithmChoice = end->algorithmChoice;
      h->predecessor = end;
      h->siblingLink = end->successorsWaiting;
      end->successorsWaiting = h;
      h->familyRoot = root;
      ++root->users;
      std::memcpy(h->remoteAddress, root->remoteAddress, kAddressBytes);
      std::memcpy(h->purpose, end->purpose, kQelPurposeBytes);
    }
  } else if (!e && !newFamily) {
    QEL2CHandle* named = QEL2CFindHandle(given);
    QEL2CHandle* root = named ? named->familyRoot : nullptr;
    QEL2CHandle* end = root ? QelChainEnd(root) : nullptr;
    if (!named) {
      e = kQelErrHandle;
    } else if (!root || !end) {
      e = kQelErrRootMissing;
    } else {
      std::memcpy(h->purpose, purpose, kQelPurposeBytes);
      h->algorithmChoice = root->algorithmChoice;
      h->familyRoot = root;
      ++root->users;
      std::memcpy(h->remoteAddress, root->remoteAddress, kAddressBytes);
      h->siblingLink = end->members;
      end->members = h;
    }
  } else if (!e) {
    std::memcpy(h->remoteAddress, address, kAddressBytes);
    std::memcpy(h->purpose, purpose, kQelPurposeBytes);
    BYTE choice = wanted;
    e = QelChooseAlg(&choice, nullptr);
    h->algorithmChoice = choice;
    if (!e) e = OfferRounds(h, timeout, retries);
  }
  if (!e) e = KeySignRound(h, timeout, retries);

  if (e) {
    if (e == kQelErrBelowMinimum) {
      QtlLogPrintf("\nQelKeyClientGetKey: every algorithm choice the server offers lies below "
                   "[%s] \"%s\" (%s); refused",
                   kQelIniSection, kQelIniMinAlgChoice, QelAlgChoiceName(QelMinAlgChoice()));
    }
    QtlLogPrintf(" QelKeyClientGetKey error : %u ", unsigned(e));
    KillFailed(h, e);
    return e;
  }
  QEL2CHandle* root = h->familyRoot;
  if (actualChoice) *actualChoice = root->algorithmChoice;
  *out = h->handle;
  ReleaseWorkBlock(h);
  QelReleaseBusy(h);
  return 0;
}

}  // namespace

WORD QelKeyClientGetKey(const BYTE* address, WORD timeout, BYTE retries, DWORD flags,
                        DWORD* handle, const BYTE* purpose, BYTE wantedChoice, BYTE sendLevel,
                        BYTE receiveLevel, BYTE* actualChoice) {
  QtlLogPrintf("QelKeyClientGetKey begin");
  WORD e = 0;
  const DWORD given = handle ? *handle : 0;
  const bool drop = (flags & kQelClientDrop) != 0;
  const bool needsAddress = !drop && !(flags & kQelClientReplace) && given < 256;
  if (!handle) {
    e = kQelErrArgument;
  } else if (needsAddress && !address) {
    QtlLogPrintf("QelKeyClientGetKey No QTL address ");
    e = kQelErrArgument;
  } else if (needsAddress && !PlausibleAddress(address)) {
    QtlLogPrintf("QelKeyClientGetKey bad QTL address ");
    e = kQelErrArgument;
  } else if (!drop && !(flags & kQelClientReplace) && !purpose) {
    e = kQelErrArgument;
  } else {
    QelKxLock();
    if (drop) {
      e = Drop(given);
    } else {
      e = Obtain(address, timeout, retries, flags, given, purpose, wantedChoice, sendLevel,
                 receiveLevel, handle, actualChoice);
    }
    QelKxUnlock();
  }
  QtlLogPrintf("QelKeyClientGetKey end retcode : %u ", unsigned(e));
  return e;
}

void QelClientReplyDone(WORD status, const BYTE* reply, DWORD units, void* context,
                        const BYTE*) {
  auto* h = static_cast<QEL2CHandle*>(context);
  if (!h || !h->workBlock) return;
  DWORD stored = status;
  if (status == 0 && reply) {
    if (units > kQelClientMaxReplyUnits) {
      stored = kQelErrTooBig;
    } else {
      std::memcpy(InArea(h), reply, units * kQelUnitBytes);
      StoreCount(h->workBlock, kQelWorkInUnits, units);
    }
  }
  StoreCount(h->workBlock, kQelWorkStatus, stored);
  if (HANDLE event = EventOf(h)) SetEvent(event);
}

WORD QelTransportKeyClient(WORD flags, DWORD handle) {
  return QelKeyClientGetKey(nullptr, 0, 0, flags, &handle, nullptr, kQelAlgAny, 0, 0, nullptr);
}

WORD QelClientHandleStatus(DWORD handle, void* buffer) {
  if (!buffer) return kQelErrArgument;
  std::memset(buffer, 0, kQelConfigBytes);
  return QelHandleInfo(handle, static_cast<BYTE*>(buffer));
}

// ---- start and stop ---------------------------------------------------------------------

WORD QEL_Init(BYTE runRpcServer, DWORD handleCount, WORD idleSeconds) {
  QtlSetPrngMode(0);
  BYTE record[kQelConfigBytes];
  if (!QelConfigGet(record, sizeof record)) return kQelErrArgument;
  record[kQelCfgRpcServer] = runRpcServer;
  if (handleCount) KxStoreLe32(record + kQelCfgHandleCount, handleCount);
  if (idleSeconds) KxStoreLe16(record + kQelCfgIdleSeconds, idleSeconds);
  if (!QelConfigSet(record, sizeof record)) return kQelErrArgument;
  const bool started = KxModuleInitAll();
  QtlLogPrintf(" QEL_Init return : %u ", started ? 1u : 0u);
  if (!started) return kQelErrStartFailed;
  QtlSetPrngMode(1);
  return 0;
}

void QEL_Term() {
  QtlSetPrngMode(0);
  KxModuleTermAll();
}

bool QelClientModuleStart() {
  g_requests.store(0);
  return true;
}
void QelClientModuleStop() {}

bool QelHandlesModuleStart() {
  const LONG count = QelConfigHandleCount();
  if (QEL2CInit(count < 1 ? 0 : DWORD(count), QelConfigIdleSeconds()) != 0) return false;
  Qtl3CryptSetCipher(&QelStreamCipher());
  g_handlesStarted.store(true);
  return true;
}

void QelHandlesModuleStop() {
  if (!g_handlesStarted.exchange(false)) return;
  // No new encrypting stream may start once the handles are gone; a cipher someone else
  // installed meanwhile stays.
  const Qtl3CryptCipher* previous = Qtl3CryptSetCipher(nullptr);
  if (previous != &QelStreamCipher()) Qtl3CryptSetCipher(previous);
  QEL2CCleanup();
}

bool QelServerModuleStart() { return QelServerStart(); }
void QelServerModuleStop() { QelServerStop(); }

void QelClientSetRpcSenderForTest(QelClientRpcSender sender) { g_sender.store(sender); }
DWORD QelClientRequestsForTest() { return g_requests.load(); }
