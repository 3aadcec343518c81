// The clipboard format stream as a Host sends it, written into a store in pieces. What
// must hold:
// - nothing is read outside the input (the sanitizers see it);
// - the data the store accepted never passes its bound, and no entry holds more bytes
//   than came;
// - a stream the store took whole serialises back to exactly the bytes written (the
//   stream has one form for its entries).
//
// Input: byte 0 the bound (0 the cap, else byte 0 × 97 bytes), byte 1 the largest piece a
// write takes (0 all at once); the rest is the stream.

#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "lib/remotecontrol/clipboard/clipboard_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t limit = data[0] == 0 ? kKxClipboardCap : data[0] * 97u;
  const std::size_t piece = data[1] == 0 ? size : data[1];
  const std::uint8_t* stream = data + 2;
  const std::size_t length = size - 2;
  KxClipboardStore store(limit);
  bool ok = true;
  std::size_t written = 0;
  for (std::size_t at = 0; at < length && ok; at += piece) {
    const std::size_t n = std::min(piece, length - at);
    ok = store.Write(stream + at, static_cast<DWORD>(n));
    if (ok) written = at + n;
  }
  FUZZ_CHECK(store.GetTotalSize() <= limit);
  FUZZ_CHECK(store.GetTotalSize() <= length);
  if (ok && store.Complete()) {
    std::vector<std::uint8_t> again(written + 1);
    DWORD count = 0;
    FUZZ_CHECK(store.Read(again.data(), static_cast<DWORD>(again.size()), &count));
    FUZZ_CHECK(count == written);
    FUZZ_CHECK(std::equal(again.begin(), again.begin() + count, stream));
  }
  return 0;
}
