// A session's stream security: the key from the key exchange, then per direction an
// encrypting stream on the call and a compressing stream on top of it, the crypto status
// of the call, and the proof over it.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/base/os_lock.h"
#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/qel_client.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_handles.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl3_crypt.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/session/error_status.h"
#include "lib/session/session_object.h"

namespace {

constexpr DWORD kContextBytes = 128;
constexpr std::size_t kEncryptionTypeAt = 64;
constexpr std::size_t kKeyPresentAt = 67;
constexpr std::size_t kReadMarkAt = 70;
constexpr std::size_t kCachedValueAt = 76;

BYTE Rc(const QtlDcb* block) {
  return std::atomic_ref<BYTE>(const_cast<BYTE&>(block->retCode)).load(std::memory_order_acquire);
}

// Choices that protect what the streams carry (integrity, keyboard or all of it).
bool Protects(DWORD choice) { return choice >= 3 && choice <= 7; }

}  // namespace

bool KxSession::StreamsRequireCrypt() const {
  return Protects(agreedEncryption_) || (keyHandle_.load() == 0 && Protects(wantedEncryption_));
}

WORD KxSession::SetupStreamCrypt(const BYTE* secondaryId) {
  if (keyHandle_.load() != 0) return 0;
  BYTE purpose[kQelPurposeBytes] = {};
  if (secondaryId && secondaryId[0] != 0) {
    for (int i = 0; i < 4; ++i) std::memcpy(purpose + 8 * i, kQelSpecificTag, kQelPurposeTagBytes);
    std::memcpy(purpose + 32, secondaryId, 32);
  } else {
    QelPurposeDispatch(purpose, dispatchClass_, sessionType_, "");
  }
  KxDebugTrace("\r\nCall QelKeyClientGetKey() wanted encryption: 0x%02X=%s",
               static_cast<unsigned>(wantedEncryption_), KxEncryptionTypeName(wantedEncryption_));
  WORD rc;
  BYTE agreed = 255;
  if (secondary_) {
    KxDebugTrace("\r\nERROR: Attempt to set up secondary session crypt without primary session handle!\r\n");
    rc = 613;
  } else {
    DWORD handle = 0;
    rc = QelKeyClientGetKey(keyServer_, 180, 3, kQelClientOfferFlag, &handle, purpose,
                            static_cast<BYTE>(wantedEncryption_), static_cast<BYTE>(cryptLevelSend_),
                            static_cast<BYTE>(cryptLevelRecv_), &agreed);
    if (rc == 0) {
      agreedEncryption_ = agreed;
      keyHandle_.store(handle);
    }
  }
  KxDebugTrace("\r\nQelKeyClientGetKey back rc=0x%x actual encryption 0x%02X=%s", static_cast<unsigned>(rc),
               static_cast<unsigned>(agreed), KxEncryptionTypeName(agreed));
  if (rc != 0) {
    sendMode_ = 0;
    recvMode_ = 0;
  }
  return rc;
}

// A session that did not ask for a key itself (the listening end) takes the key its call
// is bound to, when the key exchange bound one: its streams then encrypt under it from the
// first byte, and never follow a peer that starts in clear text.
void KxSession::LearnKeyFromCall() {
  if (keyHandle_.load() != 0 || secondary_ || !hPacket_) return;
  if (recvMode_ != 1 && sendMode_ != 1) return;
  BYTE record[kContextBytes] = {};
  QtlDcb block{};
  block.command = kQtlCmdCryptStatus;
  block.port = hPacket_;
  block.data = record;
  block.length = kContextBytes;
  QtlSetCryptRequest(&block, kQtl3StatusBindingOnly, 0);
  QTL2c(&block);
  for (int look = 0; look < 1200 && Rc(&block) == kQtlRcPending; ++look) OsSleep(5);
  if (Rc(&block) != 0) return;
  DWORD handle = 0;
  for (int i = 0; i < 4; ++i) handle |= static_cast<DWORD>(record[kQelStatusSessHandle + i]) << (8 * i);
  if (handle < kQelMinKeyHandle) return;
  QelKxLock();
  const QEL2CHandle* h = QEL2CFindHandle(handle);
  BYTE choice = 255;
  if (h) choice = h->algorithmChoice != 0 || !h->familyRoot ? h->algorithmChoice : h->familyRoot->algorithmChoice;
  QelKxUnlock();
  if (!h) return;
  agreedEncryption_ = choice;
  keyHandle_.store(handle);
  KxDebugTrace("\r\nKey of the call 0x%x encryption 0x%02X=%s", static_cast<unsigned>(handle),
               static_cast<unsigned>(agreedEncryption_), KxEncryptionTypeName(agreedEncryption_));
}

bool KxSession::BuildStreams() {
  LearnKeyFromCall();
  return AllocStreamEncryptReceive() && AllocStreamCompressReceive() && AllocStreamEncryptSend() &&
         AllocStreamCompressSend();
}

void KxSession::SetupStreams(bool notify) {
  const bool ok = BuildStreams();
  sendStreamsPending_ = recvStreamsPending_ = false;
  if (notify && handler_) {
    if (ok) {
      RaiseStatus(kx_session_status::kBroken, kx_session_status::kOpen);
      handler_->OnOpenOk(this);
    } else {
      handler_->OnOpenError(this, lastStreamError_);
    }
  }
  SignalOpenDone();
}

bool KxSession::AllocStream(BYTE type, BYTE direction, const char* name, QtlPort** own, QtlPort** top) {
  // Polled, never posted; a block the transport still holds after the wait is left to it.
  auto* block = new (std::nothrow) QtlDcb();
  if (!block) {
    lastStreamError_ = kQtl3RcNoMemory;
    KxDebugTrace("\r\nERROR %02X: %s failed", static_cast<unsigned>(lastStreamError_), name);
    return false;
  }
  block->command = kQtlCmdStreamAlloc;
  block->port = *top;
  BYTE level = 0;
  DWORD key = 0;
  if (type == kQtl3TypeCompress) {
    level = static_cast<BYTE>(KxCompressionLevelClamp(compressionLevel_));
  } else {
    level = static_cast<BYTE>(direction == kQtl3DirSend ? cryptLevelSend_ : cryptLevelRecv_);
    if (direction == kQtl3DirSend) key = keyHandle_.load();
  }
  Qtl3SetAllocRequest(block, type, direction, level, key);
  if (type == kQtl3TypeMayCrypt && StreamsRequireCrypt()) block->work[kQtl3RequireCryptAt] = 1;
  QTL3c(block);
  if (!WaitCommandDone(block)) {
    lastStreamError_ = kQtlRcPending;
    KxDebugTrace("\r\nERROR %02X: %s failed", static_cast<unsigned>(lastStreamError_), name);
    return false;
  }
  const BYTE rc = Rc(block);
  QtlPort* made = block->port;
  delete block;
  if (rc != 0) {
    lastStreamError_ = rc;
    KxDebugTrace("\r\nERROR %02X: %s failed", static_cast<unsigned>(rc), name);
    return false;
  }
  *own = made;
  *top = made;
  return true;
}

// An encrypting stream under the session's key; without a key (a session that did not ask
// for one, such as a listening one) a stream that follows what the peer starts.
bool KxSession::AllocStreamEncryptReceive() {
  if (recvMode_ != 1 || hEncryptRecv_) return true;
  const BYTE type = keyHandle_.load() >= 256 ? kQtl3TypeCrypt : kQtl3TypeMayCrypt;
  return AllocStream(type, kQtl3DirReceive, "AllocStreamEncryptReceive", &hEncryptRecv_, &hActiveRecv_);
}

bool KxSession::AllocStreamCompressReceive() {
  if (recvMode_ != 1 || hCompressRecv_ || !hPacket_) return true;
  return AllocStream(kQtl3TypeCompress, kQtl3DirReceive, "AllocStreamCompressReceive", &hCompressRecv_,
                     &hActiveRecv_);
}

bool KxSession::AllocStreamEncryptSend() {
  if (sendMode_ != 1 || hEncryptSend_) return true;
  const BYTE type = keyHandle_.load() >= 256 ? kQtl3TypeCrypt : kQtl3TypeMayCrypt;
  return AllocStream(type, kQtl3DirSend, "AllocStreamEncryptSend", &hEncryptSend_, &hActiveSend_);
}

bool KxSession::AllocStreamCompressSend() {
  if (sendMode_ != 1 || hCompressSend_ || !hPacket_) return true;
  return AllocStream(kQtl3TypeCompress, kQtl3DirSend, "AllocStreamCompressSend", &hCompressSend_,
                     &hActiveSend_);
}

BYTE* KxSession::EncryptionContextGet() {
  auto* record = static_cast<BYTE*>(std::calloc(1, kContextBytes));
  if (!record) return nullptr;
  auto ask = [&](QtlPort* port, DWORD handle) -> BYTE {
    QtlDcb block{};
    block.command = kQtlCmdCryptStatus;
    block.port = port;
    block.data = record;
    block.length = kContextBytes;
    QtlSetCryptRequest(&block, 0, handle);
    const BYTE immediate = QTL2c(&block);
    // Without a post routine the answer is in the block once it is no longer pending.
    for (int look = 0; look < 1200 && Rc(&block) == kQtlRcPending; ++look) OsSleep(5);
    return Rc(&block) == kQtlRcPending ? immediate : Rc(&block);
  };
  BYTE rc = hPacket_ ? ask(hPacket_, 0) : kQtlRcNoSession;
  // The call's binding may not name the key (a session keyed before its records were
  // bound): the session's own handle says the same.
  if (rc != 0 && keyHandle_.load() >= 256) rc = ask(nullptr, keyHandle_.load());
  if (rc != 0) {
    KxDebugTrace("\r\nEncryptionContextGet failed=0x%lX", static_cast<unsigned long>(rc));
    std::free(record);
    return nullptr;
  }
  record[kReadMarkAt] = 0x52;
  KxDebugTrace("\r\nEncryptionContextGet Success");
  return record;
}

bool KxSession::CacheEncryptionContext() {
  if (encryptionContext_) return true;
  BYTE* record = EncryptionContextGet();
  if (!record) return false;
  DWORD value = 0;
  std::memcpy(&value, record + kCachedValueAt, sizeof value);
  if (record[kKeyPresentAt] != 0 || value != 0) {
    encryptionContext_ = record;
    return true;
  }
  std::free(record);
  return false;
}

// The transport's status record carries the key's levels where the choice would be; the
// choice the key exchange agreed is the session's own, and is valid while the record can
// be read (a key in force).
BYTE KxSession::GetEncryptionType() {
  BYTE* record = EncryptionContextGet();
  if (!record) return 1;
  const BYTE type = agreedEncryption_ != 255 ? agreedEncryption_ : record[kEncryptionTypeAt];
  std::free(record);
  return type;
}

bool KxSession::ComputeSecretProof(const BYTE* secret, BYTE* out, DWORD length) {
  if (length != 64 || !secret || !out) return false;
  BYTE context[kQelHmacContextBytes] = {};
  std::memcpy(context, secret, 64);
  if (!QelHmacSetKey(&QelHashSha512, context)) return false;
  BYTE* record = EncryptionContextGet();
  if (!record || record[kKeyPresentAt] == 0) {
    std::free(record);
    std::memset(context, 0x5A, sizeof context);
    return false;
  }
  BYTE data[64 + kQelHashPadRoomMax] = {};
  std::memcpy(data, record, 64);
  std::free(record);
  QelHmacFinal(&QelHashSha512, context, data, 64);
  std::memcpy(out, context, 64);
  std::memset(context, 0x5A, sizeof context);
  std::memset(data, 0x5A, sizeof data);
  return true;
}
