// Key kill: the KEYKILL message, its signature, sending it with resends, the simulated kill
// for old peers, and the server's handling of a received one.

#include "lib/qel/qel_kill.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_keymat.h"
#include "lib/qel/qel_messages.h"

namespace {

constexpr DWORD kLowestValue = 256;
constexpr DWORD kKillMessageBytes = sizeof(QEL2CHandle{}.killMessage);
constexpr DWORD kSignedBytes = 96;
constexpr WORD kSignedTag = 4;
constexpr DWORD kSignedHeaderBytes = 12;

QelKillSender g_sender = QEL2CPk_SendRPCPacket;

bool Live(const QEL2CHandle* h) { return h && h->handle >= kLowestValue; }

QEL2CHandle* RootOf(QEL2CHandle* h) { return Live(h->familyRoot) ? h->familyRoot : nullptr; }

// The digest length the family signs with: none until its exchange keys exist.
DWORD SigningBytes(QEL2CHandle* root) {
  if (!root || !root->established || !root->exchangeBlock) return 0;
  return QelAlgChoiceDigestBytes(root->algorithmChoice);
}

DWORD SignatureAt(DWORD digestBytes) {
  return digestBytes > kQelKillShortSignatureMax ? kQelKillLongSignatureAt
                                                 : kQelKillShortSignatureAt;
}

// The first `d` bytes of the HMAC (outgoing or incoming exchange HMAC of the family) over
// the purpose digest of the handle's client confirmation digest and the message's head.
void Sign(QEL2CHandle* h, QEL2CHandle* root, const BYTE* message, DWORD units, bool outgoing,
          BYTE* out, DWORD d) {
  const QelHashAlg* hash = QelAlgChoiceOf(root->algorithmChoice).exchangeHash;
  BYTE bound[kSignedBytes + kQelHashPadRoomMax];
  std::memset(bound, 0, sizeof bound);
  std::memcpy(bound, h->digests + kQelDigestClientConfirm, 64);
  KxStoreLe16(bound + 64, static_cast<WORD>(units));
  KxStoreLe16(bound + 66, kSignedTag);
  std::memcpy(bound + 68, message, kSignedHeaderBytes);
  BYTE digest[64 + kQelKeySlack];
  QelPurposeDigest(digest, root->algorithmChoice, bound, kSignedBytes);
  BYTE data[64 + kQelHashPadRoomMax];
  std::memcpy(data, digest, 64);
  BYTE* context = root->exchangeBlock + (outgoing ? kQelXSendHmac : kQelXReceiveHmac);
  hash->hmacFinal(hash, context, data, 64);
  std::memcpy(out, context, d);
  QelWipe(context, 64);
  QelWipe(data, sizeof data);
  QelWipe(digest, sizeof digest);
  QelWipe(bound, sizeof bound);
}

bool Unsigned(const QEL2CHandle* h) {
  const DWORD units = h->killMessageUnits;
  const DWORD from = units > 1 ? kQelKillLongSignatureAt : kQelKillShortSignatureAt;
  const DWORD to = units * kQelUnitBytes;
  for (DWORD i = from; i < to && i < kKillMessageBytes; ++i)
    if (h->killMessage[i] != 0) return false;
  return true;
}

// A root that a kill drops now loses its exchange keys first: the drop only marks it not
// established, and the wrap ciphers' contexts would otherwise go with its block unreleased.
void ReleaseRootKeysIfDropped(QEL2CHandle* h, BYTE options) {
  QEL2CHandle* root = RootOf(h);
  if (!root || !root->established || root->busy || root->state == 2 || root->state == 4) return;
  bool reached = false;
  if (options & kQelKillOptFamily) {
    reached = true;
  } else if (options & kQelKillOptChain) {
    reached = QelChainEnd(h) == QelChainEnd(root);
  } else if (options & kQelKillOptKey) {
    DWORD steps = 0;
    for (QEL2CHandle* p = h; p && steps < 65536; p = p->predecessor, ++steps) {
      if (p == root) {
        reached = true;
        break;
      }
    }
  }
  if (reached) QelReleaseExchangeKeys(root);
}

// Releases a handle from busy; a family root whose deferred kill drops it gives up its
// exchange keys first, for the reason above.
void ReleaseBusyDropping(QEL2CHandle* h) {
  if ((h->killLater & kQelKillDrop) && h->familyRoot == h && h->established)
    QelReleaseExchangeKeys(h);
  QelReleaseBusy(h);
}

// What a send carries to its completion: the handle by value (the record may be reused by
// the time a late completion runs) and the sender for resends.
struct KillSend {
  DWORD handle;
  QelKillSender sender;
};

bool SendNow(KillSend* send, QEL2CHandle* h, BYTE opcode, const BYTE* message, DWORD units,
             BYTE attempts, QelRpcCompletion done) {
  QEL2CHandle* root = RootOf(h);
  BYTE address[8] = {};
  if (root) std::memcpy(address, root->remoteAddress, sizeof address);
  // Never across a send: the engine's own station serves the request, and may complete
  // it, inside the submission.
  QelKxUnlock();
  const WORD rc = send->sender(address, opcode, send, message, units, kQelKillTimeout, attempts,
                               done);
  QelKxLock();
  return rc == 0;
}

}  // namespace

DWORD QelKillMessageUnits(DWORD digestBytes) {
  return 1 + (digestBytes > kQelKillShortSignatureMax ? (digestBytes + 31) / 32 : 0);
}

BYTE QelKillOpts(QEL2CHandle* h, DWORD options) {
  if (!Live(h)) return 0;
  BYTE v = static_cast<BYTE>(options & 7);
  if (v > 3) v |= kQelKillOptChain;
  if (v & kQelKillOptChain) v |= kQelKillOptKey;
  if (v == kQelKillOptKey && !h->successor) v = kQelKillOptKey | kQelKillOptChain;
  if ((v & (kQelKillOptChain | kQelKillOptFamily)) == kQelKillOptChain) {
    QEL2CHandle* root = RootOf(h);
    if (root && QelChainEnd(h) == QelChainEnd(root)) v |= kQelKillOptFamily;
  }
  return v;
}

void QelApplyKill(QEL2CHandle* h, BYTE options) {
  if (!Live(h)) return;
  ReleaseRootKeysIfDropped(h, options);
  if (options & kQelKillOptFamily) {
    QelKillFamily(h, kQelKillAll);
  } else if (options & kQelKillOptChain) {
    QelKillChain(h, kQelKillAll);
  } else if (options & kQelKillOptKey) {
    if (h->successor) {
      QelKillChain(h->successor, static_cast<WORD>(kQelKillOlderOnly | 0x0500));
    } else {
      QelKillChain(h, kQelKillAll);
    }
  } else {
    QelKillAndFree(h, static_cast<WORD>(kQelKillSendClear | kQelKillReceiveClear));
  }
}

WORD QelBuildKillMessage(QEL2CHandle* h, DWORD* outUnits, WORD cause, BYTE options) {
  if (!h) return kQelErrArgument;
  QEL2CHandle* root = RootOf(h);
  if (!root) return kQelErrRootMissing;
  if (options == kQelKillOptDefault) options = kQelKillOptKey | kQelKillOptChain;
  const DWORD d = SigningBytes(root);
  if (d == 0 && h->killMessageUnits != 0 && Unsigned(h)) {
    if (outUnits) *outUnits = h->killMessageUnits;
    return 0;
  }
  BYTE* m = h->killMessage;
  std::memset(m, 0, kKillMessageBytes);
  KxStoreLe16(m + kQelMsgFormat, kQelFormatWord);
  KxStoreLe16(m + kQelMsgStatus, cause);
  KxStoreLe32(m + kQelMsgServerHandle, h->client ? h->remoteHandle : h->handle);
  m[kQelKillOptionsAt] = static_cast<BYTE>(options & 7);
  const DWORD units = QelKillMessageUnits(d);
  if (d) Sign(h, root, m, units, true, m + SignatureAt(d), d);
  h->killMessageUnits = static_cast<WORD>(units);
  if (outUnits) *outUnits = units;
  return 0;
}

WORD QelVerifyKillMessage(QEL2CHandle* h, const BYTE* m, DWORD units, BYTE* outOptions) {
  WORD e = 0;
  QEL2CHandle* root = h ? RootOf(h) : nullptr;
  const DWORD d = SigningBytes(root);
  if (!root) {
    e = kQelErrRootMissing;
  } else if (!m || units < QelKillMessageUnits(d)) {
    e = kQelErrShort;
  } else if (KxLoadLe32(m + kQelMsgServerHandle) != (h->client ? h->remoteHandle : h->handle)) {
    e = kQelErrMismatch;
  } else {
    QtlLogPrintf("\nReceived kill reason: %u, opts %02X ", unsigned(KxLoadLe16(m + kQelMsgStatus)),
                 unsigned(m[kQelKillOptionsAt]));
    if (d) {
      BYTE expected[64];
      Sign(h, root, m, QelKillMessageUnits(d), false, expected, d);
      if (CRYPTO_memcmp(expected, m + SignatureAt(d), d) != 0) e = kQelErrUnexpected;
      QelWipe(expected, sizeof expected);
    }
  }
  if (e) {
    QtlLogPrintf("\nKeyKill not accepted (%u)! ", unsigned(e));
    return e;
  }
  if (outOptions) *outOptions = QelKillOpts(h, m[kQelKillOptionsAt]);
  return 0;
}

WORD QelPrepareKill(QEL2CHandle* h, WORD options, WORD cause) {
  DWORD units = 0;
  return QelBuildKillMessage(h, &units, cause, static_cast<BYTE>(options));
}

void QelSendKill(QEL2CHandle* h, WORD cause, DWORD options, QelKillSender sender) {
  if (!Live(h)) return;
  // Held busy until the completion: the local kill below is then deferred to the release,
  // so the record (and the message in it) outlives the send.
  if (!QelMarkBusy(h)) return;
  const BYTE normal = QelKillOpts(h, options);
  QtlLogPrintf("\nSend kill type %02X for %08X cause %u ", unsigned(normal), unsigned(h->handle),
               unsigned(cause));
  const QelKillSender use = h->sender ? g_sender : sender;
  QEL2CHandle* root = RootOf(h);
  if (h->remoteHandle < kLowestValue || !use || !root) {
    QelApplyKill(h, normal);
    QtlLogText("\nNo remote, direct ");
    ReleaseBusyDropping(h);
    return;
  }

  const bool old = QelIsOldPeer(root->remoteVersion[1]) && h->workBlock && h->state != 4 &&
                   h->state != kQelHandleActive;
  const BYTE* message = nullptr;
  DWORD units = 0;
  if (old) {
    QtlLogText("\nOld remote, simulating ");
    BYTE* m = h->workBlock + kQelWorkOut;
    std::memset(m, 0, kQelUnitBytes);
    KxStoreLe16(m + kQelMsgFormat, kQelFormatWord);
    KxStoreLe16(m + kQelMsgStatus, cause ? cause : kQelErrOldPeer);
    KxStoreLe32(m + kQelMsgServerHandle, h->client ? h->remoteHandle : h->handle);
    KxStoreLe32(m + kQelMsgClientHandle, h->client ? h->handle : h->remoteHandle);
    message = m;
    units = 1;
  } else {
    // Signed before the local kill: a family kill drops the root, and with it the keys
    // that the peer checks this message against.
    const BYTE wire = options == kQelKillOptDefault ? BYTE(3) : static_cast<BYTE>(options & 7);
    if (QelBuildKillMessage(h, &units, cause, wire) != 0) {
      QelApplyKill(h, normal);
      ReleaseBusyDropping(h);
      return;
    }
    h->killRetries = kQelKillResends;
    message = h->killMessage;
  }
  QelApplyKill(h, normal);

  auto* send = new (std::nothrow) KillSend{h->handle, use};
  const DWORD value = h->handle;
  const bool out = send && (old ? SendNow(send, h, kQelOpKeySign, message, units,
                                          kQelOldKillAttempts, QelOldKillSendDone)
                                : SendNow(send, h, kQelOpKeyKill, message, units,
                                          kQelKillAttempts, QelKillSendDone));
  if (out) return;
  delete send;
  if (h->handle == value) ReleaseBusyDropping(h);
}

void QelKillSendDone(WORD error, const BYTE* reply, DWORD replyUnits, void* context,
                     const BYTE*) {
  auto* send = static_cast<KillSend*>(context);
  if (!send) return;
  QelKxLock();
  QEL2CHandle* h = QEL2CFindHandle(send->handle);
  if (h) {
    bool verified = false;
    if (error == 0) {
      BYTE options = 0;
      if (QelVerifyKillMessage(h, reply, replyUnits, &options) == 0) {
        QelApplyKill(h, options);
        verified = true;
      }
    }
    if (!verified && h->killRetries > 0) {
      --h->killRetries;
      if (SendNow(send, h, kQelOpKeyKill, h->killMessage, h->killMessageUnits, kQelKillAttempts,
                  QelKillSendDone)) {
        QelKxUnlock();
        return;
      }
    }
    if (h->handle == send->handle) ReleaseBusyDropping(h);
  }
  QtlLogText(" QEL2C keykill send complete ");
  QelKxUnlock();
  delete send;
}

void QelOldKillSendDone(WORD, const BYTE*, DWORD, void* context, const BYTE*) {
  auto* send = static_cast<KillSend*>(context);
  if (!send) return;
  QelKxLock();
  if (QEL2CHandle* h = QEL2CFindHandle(send->handle)) {
    QelApplyKill(h, kQelKillOptKey | kQelKillOptChain);
    ReleaseBusyDropping(h);
  }
  QtlLogText(" QEL2C keykill old send complete ");
  QelKxUnlock();
  delete send;
}

void QelSetKillSender(QelKillSender sender) {
  QelKxLock();
  g_sender = sender ? sender : QEL2CPk_SendRPCPacket;
  QelKxUnlock();
}

WORD QEL2CServerKeyKill(const BYTE* m, DWORD units, const BYTE** reply, DWORD* replyUnits) {
  QtlLogText("\nQEL2C KeyKill received ");
  if (!reply) return kQelErrArgument;
  if (units == 0 || !m) return kQelErrShort;
  QEL2CHandle* h = QEL2CFindHandle(KxLoadLe32(m + kQelMsgServerHandle));
  if (!h) return kQelErrHandle;
  if (h->busy || !QelMarkBusy(h)) return kQelErrBusy;
  BYTE options = 0;
  WORD e = QelVerifyKillMessage(h, m, units, &options);
  if (e == 0) {
    DWORD own = 0;
    e = QelBuildKillMessage(h, &own, 0, options);
    if (e == 0) {
      // The copy outlives the handle, which the kill below may free.
      auto* copy = new (std::nothrow) BYTE[kKillMessageBytes];
      if (!copy) {
        e = kQelHandleNoMemory;
      } else {
        std::memcpy(copy, h->killMessage, kKillMessageBytes);
        *reply = copy;
        if (replyUnits) *replyUnits = own;
      }
    }
    QelApplyKill(h, options);
  }
  ReleaseBusyDropping(h);
  return e;
}

void QelFreeKillReply(const BYTE* reply) { delete[] reply; }
