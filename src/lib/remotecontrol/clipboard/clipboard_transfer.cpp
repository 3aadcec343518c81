/*
 * Takes in the Host's clipboard record by record and sends the Guest's own records through a
 * queue. A size record sets up a Receive, data records are unpacked and written to its store, and
 * the last record hands the finished store to the owner. Outgoing records leave at once or wait in
 * queue_, which posted kSendQueued events empty one record at a time. Init has to come first:
 * until then incoming records are skipped and outgoing ones dropped.
 */
#include "lib/remotecontrol/clipboard/clipboard_transfer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/base/kx_wire_le.h"
#include "lib/session/engine_object.h"
#include "platform/sys/tick.h"

namespace {

// The packer context of a receive is sized for blocks of this many bytes.
constexpr std::uint16_t kPackBlock = 20000;
// The QuickLZ-style method of the block packer.
constexpr std::uint32_t kPackMethod = 8;

}  // namespace

bool KxClipboardPackChunk(KxCompressState* state, const BYTE* data, WORD length,
                          std::vector<BYTE>* packed) {
  if (state == nullptr || packed == nullptr || (data == nullptr && length != 0)) return false;
  std::vector<BYTE> middle(kKxClipboardChunkMax);
  std::uint16_t middleLength = 0;
  // This pass gets no state; only the second one carries over between chunks. Chunks therefore
  // have to be packed in stream order on one state, and unpacked in that order.
  if (!KxCompress(nullptr, 2, middle.data(), &middleLength, kKxClipboardChunkMax, data, length)) {
    return false;
  }
  // The record's header and the appended zero must fit the 16-bit length as well.
  constexpr std::uint16_t kRoom = kKxClipboardChunkMax - 5;
  // With 65530 packed bytes and the 4-byte header a record reaches 65534, the most SendOrQueue
  // takes; the extra byte then makes 65535, which still fits a WORD.
  packed->assign(kRoom, 0);
  std::uint16_t packedLength = 0;
  if (!KxCompress(state, 7, packed->data(), &packedLength, kRoom, middle.data(), middleLength)) {
    packed->clear();
    return false;
  }
  packed->resize(packedLength);
  return true;
}

// Everything one receive holds, made at its start and dropped at its end.
struct KxClipboardTransfer::Receive {
  std::unique_ptr<KxClipboardStore> store;
  // The announced size serves progress and the empty notice only. What may be stored is bounded by
  // the store's limit, and the end is judged by Complete().
  DWORD size = 0;
  std::uint64_t received = 0;
  DWORD lastProgress = 0;
  BYTE method = 0;
  KxCompressState codec{};
  std::unique_ptr<std::uint64_t[]> packBlock;
  KxPackContext* pack = nullptr;
  std::vector<BYTE> first = std::vector<BYTE>(kKxClipboardChunkMax);
  // Used by the own codec only, whose first step leaves its result in `first`; the block packer
  // unpacks straight into `first`.
  std::vector<BYTE> second = std::vector<BYTE>(kKxClipboardChunkMax);

  ~Receive() {
    // A destructor's body runs before the members are freed, so packBlock, which the context was
    // set up in, still exists here.
    if (pack != nullptr) KxPackClose(pack);
  }
};

KxEventClipboard* KxEventClipboard::New(Kx* eventTarget, std::unique_ptr<KxClipboardStore> store,
                                        std::uintptr_t sessionRef) {
  auto* event = new (std::nothrow) KxEventClipboard(eventTarget);
  if (event == nullptr) return nullptr;
  event->kind = kData;
  event->param4 = sessionRef;
  event->store_ = std::move(store);
  return event;
}

std::unique_ptr<KxClipboardStore> KxEventClipboard::TakeStore(KxEvent* event) {
  // A null event also ends up as null here, since dynamic_cast passes null through.
  auto* clipboard = dynamic_cast<KxEventClipboard*>(event);
  if (clipboard == nullptr) return nullptr;
  return std::move(clipboard->store_);
}

KxClipboardTransfer::KxClipboardTransfer() = default;

KxClipboardTransfer::~KxClipboardTransfer() {
  ClipboardReceiveCleanup();
  ClipboardSendCleanup(false);
}

void KxClipboardTransfer::Init(KxClipboardOwner* owner, bool enabled) {
  owner_ = owner;
  enabled_ = enabled;
}

DWORD KxClipboardTransfer::Now() { return clock ? clock() : GetTickCount(); }

void KxClipboardTransfer::SetReceiveLimit(std::uint32_t bytes) {
  // A store copies the limit when it is made, so a receive under way keeps its old bound.
  limit_.store(std::min(bytes, kKxClipboardCap));
}

bool KxClipboardTransfer::Receiving() const { return receive_ != nullptr; }

std::size_t KxClipboardTransfer::QueuedCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return queue_.size();
}

void KxClipboardTransfer::QueueShort(BYTE command, bool fifthByte) {
  // The Guest's own answers carry one byte more than their length says; the Host goes by
  // the length.
  std::vector<BYTE> record{kKxClipboardGuestCode, command, 0, 0};
  if (fifthByte) record.push_back(0);
  QueuePacket(std::move(record));
}

bool KxClipboardTransfer::ClipboardRequest() {
  QueueShort(kx_clip_cmd::kCallback, false);
  return true;
}

bool KxClipboardTransfer::ClipboardCancel() {
  QueueShort(kx_clip_cmd::kCancelled, false);
  return true;
}

void KxClipboardTransfer::QueuePacket(std::vector<BYTE> record) {
  std::lock_guard<std::mutex> hold(lock_);
  SendOrQueue(std::move(record));
}

// Call with lock_ held. The owner's GetBuffer, Send and PostToSession run under it, so they must
// not call back into a method that locks: std::mutex is not recursive.
void KxClipboardTransfer::SendOrQueue(std::vector<BYTE> record) {
  if (owner_ == nullptr || record.empty() || record.size() > 0xFFFFu - 1) return;
  // Sending directly while older records wait would let this one overtake them.
  if (queue_.empty()) {
    void* handle = nullptr;
    if (BYTE* buffer = owner_->GetBuffer(&handle, static_cast<WORD>(record.size() + 1))) {
      std::memcpy(buffer, record.data(), record.size());
      owner_->Send(buffer, static_cast<WORD>(record.size()), handle);
      return;
    }
  }
  queue_.push_back(std::move(record));
  owner_->PostToSession(kx_clip_event::kSendQueued);
}

void KxClipboardTransfer::SendClipboardFromList() {
  std::lock_guard<std::mutex> hold(lock_);
  // Surplus events are normal. Two queued records post two events, and the first send posts a
  // third because one record remains; the second event empties the queue and the third finds
  // nothing.
  if (queue_.empty() || owner_ == nullptr) return;
  // A reference into the queue, so the record may be popped only after its bytes are copied and
  // sent.
  std::vector<BYTE>& record = queue_.front();
  void* handle = nullptr;
  BYTE* buffer = owner_->GetBuffer(&handle, static_cast<WORD>(record.size() + 1));
  KxDebugTrace("\nSendClipboardFromList: Cnt: %u, ObjLen: %u, gotDCB: %d",
               static_cast<unsigned>(queue_.size()), static_cast<unsigned>(record.size()),
               buffer != nullptr ? 1 : 0);
  if (buffer == nullptr) {
    owner_->PostToSession(kx_clip_event::kSendQueued);
    return;
  }
  std::memcpy(buffer, record.data(), record.size());
  owner_->Send(buffer, static_cast<WORD>(record.size()), handle);
  queue_.pop_front();
  if (!queue_.empty()) owner_->PostToSession(kx_clip_event::kSendQueued);
}

void KxClipboardTransfer::ClipboardSendCleanup(bool success) {
  KxDebugTrace("\nClipboardSendCleanup, bSuccess=%d", success ? 1 : 0);
  std::lock_guard<std::mutex> hold(lock_);
  // The queue is dropped whatever the outcome; `success` reaches only the trace.
  queue_.clear();
}

bool KxClipboardTransfer::ClipboardReceiveStart(DWORD size, BYTE method) {
  // The old receive ends before the check below, so even a refused start leaves none under way.
  ClipboardReceiveCleanup();
  if (DeliveredInFlight()) {
    // Its chunks find no receive and are dropped with it.
    KxDebugTrace("\nClipboardReceiveStart: refused, the last clipboard is still on its way");
    return false;
  }
  auto receive = std::make_unique<Receive>();
  receive->store = std::make_unique<KxClipboardStore>(limit_.load());
  receive->size = size;
  receive->method = method;
  KxCompressInitState(&receive->codec);
  if ((method & 1) != 0) {
    const std::uint32_t bytes = KxPackBufferSize(kPackBlock);
    // Rounds up to whole 8-byte words, which gives the block 8-byte alignment: 20 bytes would take
    // (20 + 7) / 8 = 3 words. The trailing parentheses zero them.
    receive->packBlock.reset(new std::uint64_t[(bytes + 7) / 8]());
    receive->pack = KxPackInit(receive->packBlock.get(), kPackBlock, nullptr, nullptr, nullptr);
    if (receive->pack == nullptr) return false;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Published only once it is fully built, so a failed packer setup leaves receive_ null.
    receive_ = std::move(receive);
  }
  if (owner_ != nullptr) {
    owner_->PostToApp(kx_clip_event::kProgress, 0, size);
    // The receive stays open after this notice; a last record that follows with no data still
    // delivers an empty store.
    if (size == 0) owner_->PostToApp(kx_clip_event::kEmpty, 0, 0);
  }
  return true;
}

void KxClipboardTransfer::ClipboardReceiveCleanup() {
  // Declared before the lock guard so that it is destroyed after it: the store and buffers are
  // freed once lock_ is released.
  std::unique_ptr<Receive> gone;
  std::lock_guard<std::mutex> hold(lock_);
  gone = std::move(receive_);
  if (gone) KxDebugTrace("\nClipboardReceiveCleanup");
}

// Call without lock_ held, since QueueShort and the cleanup each take it. The Receive is gone
// afterwards.
void KxClipboardTransfer::FailReceive() {
  QueueShort(kx_clip_cmd::kError, true);
  ClipboardReceiveCleanup();
  KxDebugTrace("\nOnClipboardReceiveData: Send Transfer error");
  if (owner_ != nullptr) owner_->PostToApp(kx_clip_event::kFailed, kFailedHere, 0);
}

bool KxClipboardTransfer::OnParseClipboard(const BYTE* data, WORD length) {
  Receive* r = receive_.get();
  if (r == nullptr) return false;
  std::uint16_t unpacked = 0;
  const BYTE* bytes = nullptr;
  bool ok = false;
  if ((r->method & 1) != 0) {
    ok = KxUnpack(r->pack, &r->codec, kPackMethod, r->first.data(), &unpacked, kKxClipboardChunkMax,
                  data, length);
    if (!ok) KxDebugTrace("\nOnParseClipboard: Unpack error ZIP");
    bytes = r->first.data();
  } else {
    std::uint16_t middle = 0;
    // The steps run in the reverse order of packing: mode 7 with the running state, then mode 2.
    ok = KxDecompress(&r->codec, 7, r->first.data(), &middle, kKxClipboardChunkMax, data, length);
    if (!ok) {
      KxDebugTrace("\nOnParseClipboard: Unpack error KX1");
    } else {
      ok = KxDecompress(&r->codec, 2, r->second.data(), &unpacked, kKxClipboardChunkMax,
                        r->first.data(), middle);
      if (!ok) KxDebugTrace("\nOnParseClipboard: Unpack error KX2");
    }
    bytes = r->second.data();
  }
  // The store refuses data past the receive's bound as well as entries it cannot hold.
  if (ok) ok = r->store->Write(bytes, unpacked);
  if (!ok) {
    KxDebugTrace("\nOnParseClipboard: Unpack error");
    FailReceive();
    // FailReceive has destroyed what `r` points to, so nothing below may run.
    return false;
  }
  r->received += unpacked;
  KxDebugTrace("\nOnParseClipboard: Recv: %u, Size: %u, Len: %u", static_cast<unsigned>(r->received),
               static_cast<unsigned>(r->size), static_cast<unsigned>(unpacked));
  const DWORD now = Now();
  // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x00000100 is 0x200,
  // or 512 ms, which is over 500.
  if (now - r->lastProgress > kProgressMs) {
    r->lastProgress = now;
    if (owner_ != nullptr) {
      // The total is 0 here; only the progress event at the start carries it. The count is capped
      // because the argument has 32 bits.
      owner_->PostToApp(kx_clip_event::kProgress, static_cast<DWORD>(std::min<std::uint64_t>(r->received, 0xFFFFFFFFu)), 0);
    }
  }
  return true;
}

DWORD KxClipboardTransfer::OnClipboardReceiveData(const BYTE* record, DWORD available) {
  if (record == nullptr || available < 4) return available;
  const WORD length = KxLoadLe16(record + 2);
  // A record cut short is consumed whole and not acted on: with 10 bytes available a length of 6
  // is handled, a length of 7 returns 10.
  if (available < 4u + length) return available;
  const DWORD used = 4u + length;
  if (!enabled_) return used;
  const BYTE command = record[1];
  const BYTE* data = record + 4;
  KxDebugTrace("OnClipboardReceiveData Cmd: %d ", static_cast<int>(command));
  switch (command) {
    case kx_clip_cmd::kDataFirst:
      // Without a size record before it, the transfer runs with unknown size and the own codec. A
      // receive already open is kept along with its method. If the start is refused,
      // OnParseClipboard finds no receive and drops the chunk.
      if (!receive_) ClipboardReceiveStart(0xFFFFFFFFu, 0);
      OnParseClipboard(data, length);
      break;
    case kx_clip_cmd::kData:
      if (receive_) OnParseClipboard(data, length);
      break;
    case kx_clip_cmd::kCallback:
      break;
    case kx_clip_cmd::kSize: {
      KxDebugTrace("\nOnClipboardReceiveData: CTC_CLIPBOARD_SIZE");
      // The method byte is optional and 0, the own codec, when absent. A record too short for the
      // size counts as size 0.
      const BYTE method = length >= 5 ? data[4] : 0;
      ClipboardReceiveStart(length < 4 ? 0 : KxLoadLe32(data), method);
      break;
    }
    case kx_clip_cmd::kDataLast: {
      if (!receive_) {
        KxDebugTrace("\nOnClipboardReceiveData: CTC_DATA_LAST received but object NULL");
        break;
      }
      // A stream that stops inside an entry lost its end: that is a failed transfer, not
      // a clipboard to put.
      if (!receive_->store->Complete()) {
        FailReceive();
        break;
      }
      QueueShort(kx_clip_cmd::kOk, true);
      // The store has to be moved out before the cleanup, which destroys the Receive and whatever
      // it still holds.
      std::unique_ptr<KxClipboardStore> store = std::move(receive_->store);
      ClipboardReceiveCleanup();
      auto companion = std::make_shared<const char>(0);
      // delivered_ only watches. Once Attach has taken the companion, the store and its copies are
      // its sole owners, so delivered_ expires with the last of them. This comes before
      // OnReceived, which gives the store away.
      delivered_ = companion;
      store->Attach(std::move(companion));
      if (owner_ != nullptr) owner_->OnReceived(std::move(store));
      break;
    }
    case kx_clip_cmd::kOk:
    case kx_clip_cmd::kCancelled:
    case kx_clip_cmd::kError:
      if (command == kx_clip_cmd::kOk) {
        KxDebugTrace("\nOnClipboardReceiveData: Transfer OK");
        if (owner_ != nullptr) owner_->PostToApp(kx_clip_event::kConfirmed, 0, 0);
      } else if (command == kx_clip_cmd::kCancelled) {
        KxDebugTrace("\nOnClipboardReceiveData: Transfer cancelled");
        if (owner_ != nullptr) owner_->PostToApp(kx_clip_event::kCancelled, 0, 0);
      } else {
        KxDebugTrace("\nOnClipboardReceiveData: Transfer error");
        if (owner_ != nullptr) owner_->PostToApp(kx_clip_event::kFailed, kFailedAtHost, 0);
      }
      // Each of the three outcomes ends both directions: an open receive is dropped and the queue
      // emptied, also after kOk.
      ClipboardReceiveCleanup();
      ClipboardSendCleanup(command == kx_clip_cmd::kOk);
      break;
    default:
      KxDebugTrace("\nOnClipboardReceiveData: Unknown command");
      break;
  }
  return used;
}
