#pragma once
// The engine's session: one conversation with one peer over one transport call. It owns
// the command blocks through which it calls, sends, receives and hangs up, two send
// buffers handed out in turn and a receive buffer, the stack of compressing and encrypting
// streams built on the call, its status with the status lock, and its close.
//
// Every transport completion enters InternalPost on the transport's thread; completions
// with an error and every hang-up move to the exec thread (event 10803) before they reach
// the handler, successful ones reach it at once.
//
// Nothing here waits without a bound: a send buffer is waited for at most
// kBufferWaitMs, a command at most 60 s, and a close gives the transport kCloseDrainMs to
// give its blocks back; a block the transport still holds then is left to it (it is freed
// when its completion finally comes) and the close ends.

#include <atomic>
#include <cstdint>

#include "lib/qtl/qtl_dcb.h"
#include "lib/session/engine_object.h"
#include "lib/session/handler_bases.h"
#include "platform/sys/types.h"

class KxConnection;
class KxSession;

// Session status values; below kBroken the session is live.
namespace kx_session_status {
enum : std::int32_t {
  kCreated = 0,
  kOpening = 1,
  kOpen = 2,
  kDispatchSent = 4,
  kDispatchAnswered = 5,
  kWaitCredentials = 6,
  kWaitConfirm = 7,
  kClearedToGo = 8,
  kBroken = 1025,
  kCloseRequested = 1027,
  kRcClosing = 1031,
  kClientClosing = 1032,
  kSingleClosing = 1033,
  kClosing = 1034,
  kClosed = 1036,
};
}  // namespace kx_session_status

// Why an open attempt ended without a handler to tell.
namespace kx_open_end {
enum : DWORD { kStreamsFailed = 1, kOpened = 2, kTransportError = 3 };
}

// Stream-layer codes a session reports for its stream security.
namespace kx_session_rc {
// The key exchange agreed to protect the session's streams, but a receive stream did not
// start protected: the session refuses to go on in clear text.
inline constexpr BYTE kPlainRefused = 0xE1;
}  // namespace kx_session_rc

// A command block with the session that owns it. The transport sees only `dcb`.
struct KxSessionDcb {
  QtlDcb dcb;
  KxSession* owner = nullptr;
  bool postRunning = false;  // the post routine is inside the owner
  bool orphaned = false;     // the owner went while the transport held the block
};

// The post routine of every block a session submits.
void KxSessionPostRoutine(QtlDcb* block);

class KxSession : public Kx {
 public:
  static constexpr DWORD kBufferWaitMs = 60000;
  static constexpr DWORD kCloseDrainMs = 10000;

  KxSession(KxConnection* connection, KxHandlerSession* handler);
  KxSession(KxHandlerSession* handler, KxConnection* connection) : KxSession(connection, handler) {}
  ~KxSession() override;

  // ---- Kx ----
  bool ProcessEventI(KxEvent* event) override;
  const char* GetClassName() const override { return "KxSession"; }

  // ---- virtual operations ----
  // One receive on the receive block: 0 when issued. Stream mode: exactly `length` bytes
  // into `buffer` (null: the receive buffer); length 0 takes whatever has arrived, up to
  // the receive buffer's size.
  virtual DWORD Receive(void* buffer, DWORD length);
  // The close itself: 0 when it ran or the session was closed already, 1 when ignored.
  virtual DWORD CloseI(bool postEvent, bool force);
  virtual void SetPeerName(const BYTE* /*addressRecord*/) {}
  virtual void InternalPost(QtlDcb* block);
  virtual void DelayedPost(QtlDcb* block);
  virtual void CommonPost(QtlDcb* block);
  virtual void OnCallDone(QtlDcb* block);
  virtual void OnListenDone(QtlDcb* block);
  virtual void InternalSendPost(QtlDcb* block);
  virtual void InternalReceivePost(QtlDcb* block);
  virtual void OnHangupDone(QtlDcb* block);
  virtual void OnStreamSendDone(QtlDcb* block);
  virtual void OnStreamAllocDone(QtlDcb* block);
  virtual void OnListenSpecificDone(QtlDcb* block);
  virtual void OnOtherPost(QtlDcb* /*block*/) {}
  virtual void OnOpenEndedUnhandled(DWORD /*reason*/) {}
  virtual bool TakesOverCallDone() { return false; }

  // ---- status ----
  std::int32_t GetStatus() const { return status_.load(); }
  // Under the status lock: a status in 0..limit-1 becomes `next`; returns the one found.
  std::int32_t RaiseStatus(std::int32_t limit, std::int32_t next);
  std::int32_t SwapStatusInRange(std::int32_t low, std::int32_t high, std::int32_t next);
  bool CanSend();

  // ---- closing ----
  // 0 closed now or already, 2 already closing.
  virtual DWORD Close(bool postEvent);
  // The close on a thread of its own: 0 started, 1 could not start, 2 already closing.
  DWORD CloseThread(bool postEvent);
  // Waits at most `milliseconds` for a close to reach kClosed.
  bool WaitClosed(DWORD milliseconds);

  // ---- buffers and sending ----
  DWORD AllocSendBuffers(WORD size);
  DWORD AllocReceiveBuffer(WORD size);
  void FreeSendBuffers();
  void FreeReceiveBuffer();
  WORD GetMaxPacket() const { return sendSize1_; }
  // A send buffer of at least `size` bytes with its block, or null. Waits (bounded) for
  // the buffer's previous send to complete.
  BYTE* GetBuffer(QtlDcb** block, WORD size, DWORD reserved);
  // As GetBuffer without waiting and without a status test.
  BYTE* GetBufferEx(QtlDcb** block, WORD size, DWORD reserved);
  BYTE* GetCommandBuffer(QtlDcb** block, WORD* usable);
  DWORD ReleaseSendBuffer(const void* buffer);
  DWORD Send(BYTE* buffer, WORD length, QtlDcb* block, bool flush, bool addZero);
  // 0 when submitted (mode 0: the packet layer's immediate answer), 1 for another mode.
  DWORD IssueCommand(QtlDcb* block, DWORD mode);
  // Waits while the block is pending, at most 60 s; false after the time-out.
  bool WaitCommandDone(QtlDcb* block);

  // ---- accessors ----
  const BYTE* GetPeerAddress() const { return peerAddress_; }
  BYTE GetPeerType() const { return peerType_; }
  BYTE GetPeerSubType() const { return peerSubType_; }
  DWORD GetCryptHandleForSecondary() const;
  // A completion came back with an error (the far end hung up, the line went): true from
  // the moment the transport gave it back, before the exec thread delivers it.
  bool IsDisconnectReceived() const { return disconnectReceived_.load(); }
  // The code of a send that found the line gone and started the close without telling the
  // handler, taken once: the handler may still owe the user the reason the session ended.
  BYTE TakeUntoldLineLoss() { return untoldLineLoss_.exchange(0); }
  std::int32_t GetLineId() const { return lineId_; }
  // The net the session's connection runs on (-1 when none).
  std::int32_t GetNetNumber() const { return netNumber_; }
  void SetNetNumber(std::int32_t net) { netNumber_ = net; }
  void SetLineId(std::int32_t id) { lineId_ = id; }
  DWORD GetReceiveMode() const { return recvMode_; }
  DWORD GetSendMode() const { return sendMode_; }
  void SetReceiveMode(DWORD mode);
  void SetSendMode(DWORD mode);
  WORD GetReceivedLength() const { return receivedLength_; }
  WORD GetReceiveBufferSize() const { return recvSize_; }
  const BYTE* GetReceiveBuffer() const { return recvBuffer_; }
  Kx* GetOwnerObject() const { return ownerObject_; }
  void SetOwnerObject(Kx* owner) { ownerObject_ = owner; }
  KxHandlerSession* GetHandler() const { return handler_; }
  void SetHandler(KxHandlerSession* handler) { handler_ = handler; }
  KxConnection* GetConnection() const { return connection_; }
  // For a session made before its line (a gateway's): set before the session opens.
  void SetConnection(KxConnection* connection) { connection_ = connection; }
  void SetWantedEncryption(DWORD type) { wantedEncryption_ = type; }
  DWORD GetWantedEncryption() const { return wantedEncryption_; }
  // Whether a Host that answers with the plain mode (version 5) is refused rather than
  // accepted with the compatible level: set for entries that ask for an encrypting level.
  void SetRefusePlain(bool refuse) { refusePlain_ = refuse; }
  bool GetRefusePlain() const { return refusePlain_; }
  // Whether the entry takes the plain mode of an older Host as its compatible level (the
  // login then sends as for an entry on the compatible level).
  void SetAcceptsPlain(bool accepts) { acceptsPlain_ = accepts; }
  bool GetAcceptsPlain() const { return acceptsPlain_; }
  bool SetCompressionLevel(DWORD level);
  void SetLengthPrefix(bool on) { lengthPrefix_ = on ? 2 : 0; }
  void SetDispatchClass(BYTE dispatchClass);
  BYTE GetDispatchClass() const { return dispatchClass_; }
  void SetSessionType(WORD type) { sessionType_ = type; }
  WORD GetSessionType() const { return sessionType_; }
  void SetStreamLimit(DWORD limit) { streamLimit_ = limit; }
  void SetCloned(bool on) { cloned_ = on; }
  void SetSecondary(bool on) { secondary_ = on; }
  void SetCallPlaced(bool on) { callPlaced_ = on; }
  virtual void ResolveLineData();
  std::uintptr_t GetLineData() const { return lineData_; }
  DWORD GetKeyHandle() const { return keyHandle_.load(); }
  BYTE GetLastStreamError() const { return lastStreamError_; }
  QtlPort* GetCallHandle() const { return hPacket_; }
  QtlPort* GetActiveSend() const { return hActiveSend_; }
  QtlPort* GetActiveRecv() const { return hActiveRecv_; }
  // How long a close gives the transport to hand its blocks back.
  void SetCloseDrainLimit(DWORD milliseconds) { closeDrainMs_ = milliseconds; }
  // Waits at most `milliseconds` for an open attempt to end; false after the time-out.
  bool WaitOpenDone(DWORD milliseconds);

  // ---- stream security (session_streams.cpp) ----
  // Keys the session through the key exchange with the peer: 0, or the key exchange's
  // error (613 for a secondary session without a primary's handle).
  WORD SetupStreamCrypt(const BYTE* secondaryId);
  // Builds the missing streams of the directions in stream mode; with `notify` tells the
  // handler how it went.
  void SetupStreams(bool notify);
  // One stream each: true when built or nothing was to be done. Virtual so that a test can
  // play a peer whose streams start otherwise.
  virtual bool AllocStreamEncryptReceive();
  virtual bool AllocStreamCompressReceive();
  virtual bool AllocStreamEncryptSend();
  virtual bool AllocStreamCompressSend();
  // A new 128-byte record (std::free), or null.
  BYTE* EncryptionContextGet();
  bool CacheEncryptionContext();
  BYTE GetEncryptionType();
  // The encryption choice the key exchange agreed (255 before any).
  BYTE GetAgreedEncryption() const { return agreedEncryption_; }
  bool ComputeSecretProof(const BYTE* secret, BYTE* out, DWORD length);

 protected:
  // A close running on another thread (a close thread, the exec thread) ends first, then
  // completions moved to the exec thread and not yet delivered are dropped and one being
  // delivered on another thread ends (each bounded). A derived destructor calls it before it
  // takes its own parts down: a close or a completion calls the derived class's overrides.
  void StopWorkInside();
  // Waits, within the close's own bound, for closes under way on any thread.
  void WaitClosesEnded();
  void SignalOpenDone();
  void CopyPeerFrom(const QtlDcb* block);
  // Builds the stream stack after a listen or a call; false with lastStreamError set.
  bool BuildStreams();
  void LearnKeyFromCall();
  bool AllocStream(BYTE type, BYTE direction, const char* name, QtlPort** own, QtlPort** top);
  // Whether the streams must start protected: the key exchange agreed a choice that
  // protects them.
  bool StreamsRequireCrypt() const;
  void TraceSend(const BYTE* buffer, WORD length, bool flush);
  void DrainBlocks(DWORD milliseconds);
  bool AnyPending();
  // Waits (bounded) for the free event of a buffer; false after the time-out.
  bool WaitFree(HANDLE event, DWORD milliseconds);

  KxConnection* connection_;
  QtlDcb* dcbSend1_ = nullptr;
  QtlDcb* dcbSend2_ = nullptr;
  QtlDcb* dcbAux_ = nullptr;
  QtlDcb* dcbRecv_ = nullptr;
  KxHandlerSession* handler_;
  std::atomic<std::int32_t> status_{kx_session_status::kCreated};
  bool deleting_ = false;
  std::atomic<bool> connected_{true};
  WORD sessionType_ = 5;
  bool cloned_ = false;
  bool secondary_ = false;
  BYTE dispatchClass_ = 1;
  BYTE lastStreamError_ = 0;
  BYTE peerType_ = 0;
  BYTE peerSubType_ = 0;
  BYTE peerAddress_[6] = {};
  WORD sendSize1_ = 0, sendSize2_ = 0, auxSize_ = 0;
  WORD recvSize_ = 0;
  WORD receivedLength_ = 0;
  std::atomic<DWORD> lastBuffer_{0};
  BYTE* sendBuffer1_ = nullptr;
  BYTE* sendBuffer2_ = nullptr;
  BYTE* auxBuffer_ = nullptr;
  BYTE* recvBuffer_ = nullptr;
  HANDLE freeSend1_ = 0, freeSend2_ = 0, freeAux_ = 0;
  HANDLE openDone_ = 0;
  DWORD recvMode_ = 0, sendMode_ = 0;
  DWORD flushStart_ = 0;
  DWORD compressionLevel_ = 2;
  DWORD streamLimit_ = 0;
  DWORD wantedEncryption_ = 0;
  bool refusePlain_ = false;
  bool acceptsPlain_ = false;
  DWORD cryptLevelSend_ = 12, cryptLevelRecv_ = 12;
  QtlPort* hPacket_ = nullptr;
  std::uintptr_t lineData_ = 0;  // the line's control block, 0 when none
  QtlPort* hCompressSend_ = nullptr;
  QtlPort* hEncryptSend_ = nullptr;
  QtlPort* hActiveSend_ = nullptr;
  QtlPort* hCompressRecv_ = nullptr;
  QtlPort* hEncryptRecv_ = nullptr;
  QtlPort* hActiveRecv_ = nullptr;
  BYTE* encryptionContext_ = nullptr;
  std::int32_t lineId_ = -1;
  std::int32_t netNumber_ = -1;
  DWORD lengthPrefix_ = 0;
  std::atomic<DWORD> keyHandle_{0};
  BYTE agreedEncryption_ = 255;
  bool sendStreamsPending_ = false;
  bool recvStreamsPending_ = false;
  Kx* ownerObject_ = nullptr;
  bool callPlaced_ = false;
  std::atomic<bool> disconnectReceived_{false};
  std::atomic<BYTE> untoldLineLoss_{0};
  HANDLE statusLock_ = 0;
  // The close's own blocks (hang-up, cancel): polled, never posted.
  QtlDcb* dcbClose_ = nullptr;
  QtlDcb* dcbCancel_ = nullptr;
  DWORD closeDrainMs_ = kCloseDrainMs;
  bool streamDataSeen_ = false;  // a stream receive has completed with data
  std::atomic<int> closesRunning_{0};  // closes under way or handed to their thread
  // The 8-byte transport address of the peer's key-exchange server: net, port, node.
  BYTE keyServer_[8] = {};
};

// 1 to 5 are kept; any other level gives 2.
DWORD KxCompressionLevelClamp(DWORD level);
