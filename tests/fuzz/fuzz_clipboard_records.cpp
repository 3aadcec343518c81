// The Host's clipboard records (its command 63) fed to the clipboard end of a session.
// What must hold:
// - every call takes at least one byte and never more than it was given;
// - nothing is read outside the input (the sanitizers see it);
// - a delivered clipboard never holds more data than the receive's bound;
// - the Guest answers only with its own short records (callback, cancel, OK, error).
//
// Input: byte 0 bit 0 wraps the rest, as data, into a well-formed transfer (a size record,
// own-codec chunks of up to byte 1 × 13 bytes, the last-data record), so the format stream
// inside valid chunks is reached too; bit 1 disables the transfer; bits 2-7 the bound
// (0 the cap, else × 211 bytes). Otherwise the rest is a run of records as they come.

#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "lib/base/kx_codec.h"
#include "lib/remotecontrol/clipboard/clipboard_transfer.h"

namespace {

class Owner : public KxClipboardOwner {
 public:
  BYTE* GetBuffer(void** handle, WORD length) override {
    buffer.assign(length, 0);
    *handle = nullptr;
    return (++calls % 3) == 0 ? nullptr : buffer.data();
  }
  DWORD Send(BYTE* data, WORD length, void*) override {
    FUZZ_CHECK(length == 4 || length == 5);
    FUZZ_CHECK(data[0] == 64);
    FUZZ_CHECK(data[1] == 1 || data[1] == 5 || data[1] == 6 || data[1] == 7);
    return 0;
  }
  void PostToSession(std::uint32_t) override { ++queued; }
  void PostToApp(std::uint32_t, DWORD, DWORD) override {}
  void OnReceived(std::unique_ptr<KxClipboardStore> store) override {
    FUZZ_CHECK(store != nullptr);
    FUZZ_CHECK(store->GetTotalSize() <= store->Limit());
  }
  std::vector<BYTE> buffer;
  int calls = 0;
  int queued = 0;
};

void Add(std::vector<std::uint8_t>& out, BYTE command, const std::vector<std::uint8_t>& data) {
  out.push_back(63);
  out.push_back(command);
  out.push_back(static_cast<std::uint8_t>(data.size()));
  out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Owner owner;
  KxClipboardTransfer transfer;
  transfer.Init(&owner, (data[0] & 2) == 0);
  const std::uint32_t bound = (data[0] >> 2) == 0 ? kKxClipboardCap : (data[0] >> 2) * 211u;
  transfer.SetReceiveLimit(bound);
  DWORD now = 0;
  transfer.clock = [&now] { return now += 97; };
  std::vector<std::uint8_t> records;
  if ((data[0] & 1) != 0) {
    const std::size_t chunk = 1 + data[1] * 13u;
    Add(records, 2, {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), 0, 0, 0});
    KxCompressState state{};
    KxCompressInitState(&state);
    for (std::size_t at = 2; at < size; at += chunk) {
      const std::size_t n = std::min(chunk, size - at);
      std::vector<std::uint8_t> packed;
      if (!KxClipboardPackChunk(&state, data + at, static_cast<WORD>(n), &packed)) return 0;
      Add(records, 3, packed);
    }
    Add(records, 4, {});
  } else {
    records.assign(data + 1, data + size);
  }
  std::size_t at = 0;
  while (at < records.size()) {
    const DWORD left = static_cast<DWORD>(records.size() - at);
    const DWORD used = transfer.OnClipboardReceiveData(records.data() + at, left);
    FUZZ_CHECK(used >= 1 && used <= left);
    at += used;
    if (owner.queued > 0) transfer.SendClipboardFromList();
  }
  return 0;
}
