#pragma once
// The clipboard end of a remote-control session: clipboard records both ways, the receive
// of the Host's clipboard as packed chunks into a store, and the queue of records that
// wait for a free send buffer.
//
// A record: the session command (64 from the Guest, 63 from the Host), the clipboard
// command (kx_clip_cmd), the 16-bit little-endian length of the data, the data.
//
// Records arrive on the session's receiving path; queued records leave on the engine's
// event thread (event 19000 at the session); requests come from the session driver. The
// lock serialises the queue and the release of the receive state.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/remotecontrol/clipboard/clipboard_store.h"
#include "lib/session/engine_events.h"
#include "platform/sys/types.h"

struct KxCompressState;
struct KxPackContext;

namespace kx_clip_cmd {
enum : BYTE {
  kDataFirst = 0,
  kCallback = 1,
  kSize = 2,
  kData = 3,
  kDataLast = 4,
  kOk = 5,
  kCancelled = 6,
  kError = 7,
};
}  // namespace kx_clip_cmd

namespace kx_clip_event {
enum : std::uint32_t {
  kSendQueued = 19000,  // at the session: send the oldest queued record
  kReceived = 19002,    // the received store (KxEventClipboard, which owns it)
  kProgress = 19003,    // (received, total)
  kEmpty = 19004,       // a receive began with size 0
  kFailed = 19005,      // 1 the Host's error, 2 unpacking or the bound here
  kCancelled = 19006,
  kConfirmed = 19007,
};
}  // namespace kx_clip_event

// The session command code of the Guest's clipboard records.
inline constexpr BYTE kKxClipboardGuestCode = 64;
// Unpacked chunks fit this.
inline constexpr WORD kKxClipboardChunkMax = 65535;

// Packs one chunk of a clipboard stream with the own codec as a receiver of method 0
// unpacks it: mode 2, then mode 7 on `state`, which goes on from chunk to chunk. False when
// the codec fails or the result would not fit a record.
bool KxClipboardPackChunk(KxCompressState* state, const BYTE* data, WORD length,
                          std::vector<BYTE>* packed);

// Event 19002: the received clipboard, with the session as param4. The event owns its
// store: a consumer takes it out (TakeStore), and an event deleted with the store still in
// it frees it, so no consumer that acts on nothing can leak a Host's clipboard.
class KxEventClipboard final : public KxEvent {
 public:
  // Null when memory runs out (the store is freed then).
  static KxEventClipboard* New(Kx* eventTarget, std::unique_ptr<KxClipboardStore> store,
                               std::uintptr_t sessionRef);
  // The store of a clipboard event; null for any other event and once taken.
  static std::unique_ptr<KxClipboardStore> TakeStore(KxEvent* event);
  const KxClipboardStore* Store() const { return store_.get(); }
  const char* GetClassName() const override { return "KxEventClipboard"; }

 private:
  explicit KxEventClipboard(Kx* eventTarget) : KxEvent(eventTarget, kx_clip_event::kReceived) {}
  std::unique_ptr<KxClipboardStore> store_;
};

// How the transfer reaches its session.
class KxClipboardOwner {
 public:
  virtual ~KxClipboardOwner() = default;
  // A send buffer of `length` bytes (null when none is free); `handle` what Send needs.
  virtual BYTE* GetBuffer(void** handle, WORD length) = 0;
  // Sends a filled buffer (and the appended zero byte); 0 when sent.
  virtual DWORD Send(BYTE* buffer, WORD length, void* handle) = 0;
  // An engine event at the session itself.
  virtual void PostToSession(std::uint32_t code) = 0;
  // An engine event to the application with the session as its source.
  virtual void PostToApp(std::uint32_t code, DWORD a1, DWORD a2) = 0;
  // The whole received clipboard; the owner posts it on (19002).
  virtual void OnReceived(std::unique_ptr<KxClipboardStore> store) = 0;
};

class KxClipboardTransfer {
 public:
  // Unpack failures and the bound: the receive ends with CTC_ERROR and 19005 with this.
  static constexpr DWORD kFailedHere = 2;
  static constexpr DWORD kFailedAtHost = 1;
  static constexpr DWORD kProgressMs = 500;

  KxClipboardTransfer();
  // Ends the receive and drops the queue.
  ~KxClipboardTransfer();
  KxClipboardTransfer(const KxClipboardTransfer&) = delete;
  KxClipboardTransfer& operator=(const KxClipboardTransfer&) = delete;

  // A disabled transfer consumes records and does nothing else.
  void Init(KxClipboardOwner* owner, bool enabled);
  // Queues CTC_CALLBACK (ask for the Host's clipboard) or CTC_CANCELLED.
  bool ClipboardRequest();
  bool ClipboardCancel();
  // Sends the record at once when nothing waits and a buffer is free, else queues it and
  // posts 19000 to the session.
  void QueuePacket(std::vector<BYTE> record);
  // Event 19000: the oldest queued record goes when a buffer is free (else 19000 again).
  void SendClipboardFromList();
  void ClipboardSendCleanup(bool success);
  // One Host record (command 63); the bytes it takes (all of them for a short record).
  DWORD OnClipboardReceiveData(const BYTE* record, DWORD available);
  // Starts a receive (ending one under way): size 0xFFFFFFFF unknown; method's low bit 1
  // the block packer, else the own codec. Refused (false, traced) while the clipboard this
  // transfer delivered last is still alive somewhere on its way: a Host that pushes
  // clipboards unasked gets one into the Guest at a time, whatever the event queue holds.
  bool ClipboardReceiveStart(DWORD size, BYTE method);
  // Whether the last delivered clipboard is still alive.
  bool DeliveredInFlight() const { return !delivered_.expired(); }
  void ClipboardReceiveCleanup();

  // The data bytes the next receives accept (capped at kKxClipboardCap); the session
  // driver sets it before it asks for the Host's clipboard.
  void SetReceiveLimit(std::uint32_t bytes);
  std::uint32_t ReceiveLimit() const { return limit_.load(); }
  bool Receiving() const;
  std::size_t QueuedCount();
  // The milliseconds clock of the progress events (GetTickCount unless set).
  std::function<DWORD()> clock;

 private:
  bool OnParseClipboard(const BYTE* data, WORD length);
  void QueueShort(BYTE command, bool fifthByte);
  void SendOrQueue(std::vector<BYTE> record);
  void FailReceive();
  DWORD Now();

  struct Receive;
  KxClipboardOwner* owner_ = nullptr;
  bool enabled_ = false;
  std::mutex lock_;
  std::deque<std::vector<BYTE>> queue_;
  std::unique_ptr<Receive> receive_;
  // Expires when the last delivered store is gone (receiving path only).
  std::weak_ptr<const void> delivered_;
  std::atomic<std::uint32_t> limit_{kKxClipboardCap};
};
