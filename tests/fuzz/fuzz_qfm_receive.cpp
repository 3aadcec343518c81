// The file-transfer connection's two-phase receive (a 4-byte header, then exactly the
// payload it announces) on whatever bytes a peer sends. What must hold:
// - no read asks for more than a record's payload behind the header (the buffer's room);
// - a record is handed on whole (its header and the payload it announced, the bytes as
//   they came) or the connection fails: a short header, a short payload (the stream ended
//   inside it) and a header above a record's size all fail, and nothing is read after;
// - the records handed on are exactly those a plain walk over the bytes finds, in order.
//
// Input: the bytes the peer's stream carries, as they stand.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/base/kx_wire_le.h"
#include "lib/qfm/qfm_comm_internal.h"

namespace {

struct Found {
  std::size_t at;
  std::size_t bytes;
};

// The records a plain walk finds, and whether the bytes end cleanly after them.
std::vector<Found> Walk(const std::uint8_t* data, std::size_t size, bool* clean) {
  std::vector<Found> found;
  std::size_t at = 0;
  *clean = true;
  while (at < size) {
    if (size - at < kQfmRecordHeaderSize) break;
    const std::size_t length = KxLoadLe16(data + at + 2);
    if (length > kQfmRecordPayloadMax || size - at - kQfmRecordHeaderSize < length) break;
    found.push_back({at, kQfmRecordHeaderSize + length});
    at += kQfmRecordHeaderSize + length;
  }
  if (at < size) *clean = false;
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool clean = true;
  const std::vector<Found> expected = Walk(data, size, &clean);

  std::vector<std::uint8_t> buffer(kQfmCommBufferBytes);
  QfmReceiveState state;
  std::size_t at = 0;
  std::size_t records = 0;
  bool failed = false;
  WORD want = kQfmRecordHeaderSize;
  std::size_t recordStart = 0;
  while (at < size) {
    // A RECEIVE of `want` bytes completes with what the stream holds, up to that.
    const std::size_t got = size - at < want ? size - at : want;
    const std::size_t into = state.secondPhase ? kQfmRecordHeaderSize : 0;
    FUZZ_CHECK(into + want <= buffer.size());
    if (!state.secondPhase) recordStart = at;
    std::memcpy(buffer.data() + into, data + at, got);
    at += got;
    WORD next = 0;
    const QfmReceiveStep step = QfmReceiveNext(&state, buffer.data(), static_cast<WORD>(got), &next);
    if (step == QfmReceiveStep::kFail) {
      failed = true;
      break;
    }
    if (step == QfmReceiveStep::kReadPayload) {
      FUZZ_CHECK(next >= 1 && next <= kQfmRecordPayloadMax);
      want = next;
      continue;
    }
    FUZZ_CHECK(records < expected.size());
    const Found& f = expected[records];
    FUZZ_CHECK(f.at == recordStart);
    FUZZ_CHECK(state.recordBytes == f.bytes);
    FUZZ_CHECK(std::memcmp(buffer.data(), data + f.at, f.bytes) == 0);
    ++records;
    want = kQfmRecordHeaderSize;
  }
  // A stream that ends behind a header: the next read ends with the stream's own code.
  if (state.secondPhase) failed = true;
  FUZZ_CHECK(records == expected.size());
  FUZZ_CHECK(failed == !clean);
  return 0;
}
