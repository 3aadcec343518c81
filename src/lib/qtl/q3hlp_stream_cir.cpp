#include "lib/qtl/q3hlp_stream_cir.h"

#include <cstdio>
#include <cstring>

#include "lib/base/os_heap.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"

namespace {

// A failed check means the position arithmetic itself is wrong; carrying on would move
// bytes over live data, so the process stops with the expression where a developer looks
// for it.
[[noreturn]] void CheckFailed(const char* expression, int line) {
  char message[200];
  std::snprintf(message, sizeof message, "Assertion failed: %s, file qtl3base, line %d",
                expression, line);
  QtlLogText(message);
  Q3HlpFatal(message);
}

#define STREAM_CIR_CHECK(expression) \
  ((expression) ? static_cast<void>(0) : CheckFailed(#expression, __LINE__))

// Positions may equal the size; as an index they mean 0.
std::uint32_t Index(std::uint32_t position, std::uint32_t size) {
  return position >= size ? position - size : position;
}

// Where the read position lands after taking `count` bytes, or false when fewer are
// stored. The copy rules of read, peek, skip and compare all follow from this.
bool Advance(const Q3HlpStreamCir* ring, std::uint32_t count, std::uint32_t* newRead) {
  const std::uint32_t r = ring->read;
  const std::uint32_t w = ring->write;
  if (r < w) {
    if (count > w - r) return false;
    *newRead = r + count;
    return true;
  }
  if (r == w) return false;
  const std::uint32_t tail = ring->size - r;
  if (count <= tail) {
    *newRead = r + count;
    return true;
  }
  if (count - tail > w) return false;
  *newRead = count - tail;
  return true;
}

// Copies `count` stored bytes starting at position `from`; the caller has checked they exist.
void CopyOut(const Q3HlpStreamCir* ring, std::uint32_t from, void* destination,
             std::uint32_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  const std::uint32_t tail = ring->size - from;
  if (count <= tail) {
    std::memcpy(out, ring->storage + from, count);
    return;
  }
  std::memcpy(out, ring->storage + from, tail);
  std::memcpy(out + tail, ring->storage, count - tail);
}

void CopyIn(Q3HlpStreamCir* ring, std::uint32_t at, const void* data, std::uint32_t count) {
  if (count == 0) return;  // an empty second part of an insert may come without data
  const auto* in = static_cast<const std::uint8_t*>(data);
  at = Index(at, ring->size);
  const std::uint32_t tail = ring->size - at;
  if (count <= tail) {
    std::memcpy(ring->storage + at, in, count);
    return;
  }
  std::memcpy(ring->storage + at, in, tail);
  std::memcpy(ring->storage, in + tail, count - tail);
}

std::uint32_t Min3(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  std::uint32_t m = a < b ? a : b;
  return m < c ? m : c;
}

// Moves `length` bytes to a place earlier in ring order. Taking the pieces from the front
// never overwrites a byte still to be moved, because the gap in front is free space.
void MoveTowardsStart(Q3HlpStreamCir* ring, std::uint32_t from, std::uint32_t to,
                      std::uint32_t length) {
  const std::uint32_t e = ring->size;
  from = Index(from, e);
  to = Index(to, e);
  while (length > 0) {
    const std::uint32_t piece = Min3(length, e - from, e - to);
    std::memmove(ring->storage + to, ring->storage + from, piece);
    from = Index(from + piece, e);
    to = Index(to + piece, e);
    length -= piece;
  }
}

// The mirror image: moves `length` bytes later in ring order, taking pieces from the back.
void MoveTowardsEnd(Q3HlpStreamCir* ring, std::uint32_t from, std::uint32_t to,
                    std::uint32_t length) {
  const std::uint32_t e = ring->size;
  // Ends are kept in 1..e so that "bytes below the end" is the end itself.
  std::uint32_t fromEnd = Index(Index(from, e) + length % e, e);
  std::uint32_t toEnd = Index(Index(to, e) + length % e, e);
  while (length > 0) {
    if (fromEnd == 0) fromEnd = e;
    if (toEnd == 0) toEnd = e;
    const std::uint32_t piece = Min3(length, fromEnd, toEnd);
    std::memmove(ring->storage + toEnd - piece, ring->storage + fromEnd - piece, piece);
    fromEnd -= piece;
    toEnd -= piece;
    length -= piece;
  }
}

}  // namespace

bool Q3HlpStreamCirAlloc(Q3HlpStreamCir* ring, std::uint32_t size) {
  if (!ring) return false;
  ring->read = 0;
  ring->write = 0;
  ring->size = size;
  QtlLogPrintf(" CirAlloc %u", size);
  ring->storage = static_cast<std::uint8_t*>(OsHeapAlloc1(size));
  // Without storage the ring must not claim free space.
  if (!ring->storage) ring->size = 0;
  return ring->storage != nullptr;
}

void Q3HlpStreamCirDeAlloc(Q3HlpStreamCir* ring) {
  if (!ring) return;
  QtlLogText(" CirDeAlloc");
  ring->read = 0;
  ring->write = 0;
  ring->size = 0;
  if (ring->storage) OsHeapFree(ring->storage);
  ring->storage = nullptr;
}

std::uint32_t Q3HlpStreamCirUsed(const Q3HlpStreamCir* ring) {
  if (ring->write >= ring->read) return ring->write - ring->read;
  return ring->size - ring->read + ring->write;
}

std::uint32_t Q3HlpStreamCirFree(const Q3HlpStreamCir* ring) {
  if (ring->size == 0) return 0;
  return ring->size - Q3HlpStreamCirUsed(ring) - 1;
}

bool Q3HlpStreamCirNotEmpty(const Q3HlpStreamCir* ring) { return ring->read != ring->write; }

bool Q3HlpStreamCirWrite(Q3HlpStreamCir* ring, const void* data, std::uint32_t count) {
  if (!ring) return false;
  if (count == 0) return true;
  if (!data || !ring->storage) return false;
  const auto* in = static_cast<const std::uint8_t*>(data);
  const std::uint32_t r = ring->read;
  const std::uint32_t w = ring->write;
  const std::uint32_t e = ring->size;
  if (w < r) {
    if (count >= r - w) return false;
    std::memcpy(ring->storage + w, in, count);
    ring->write = w + count;
    return true;
  }
  const std::uint32_t tail = e - w;
  // Filling the tail exactly is allowed only when the reader has left position 0, or the
  // write position would come round onto the read position and the ring would look empty.
  if (count < tail || (count == tail && r != 0)) {
    std::memcpy(ring->storage + w, in, count);
    ring->write = w + count;
    return true;
  }
  if (count > tail && count - tail < r) {
    std::memcpy(ring->storage + w, in, tail);
    std::memcpy(ring->storage, in + tail, count - tail);
    ring->write = count - tail;
    return true;
  }
  return false;
}

bool Q3HlpStreamCirPeek(const Q3HlpStreamCir* ring, void* destination, std::uint32_t count) {
  if (!ring || !destination) {
    QtlLogText(" Q3HlpStreamCirPeek: Invalid Parameters");
    return false;
  }
  if (count == 0) return true;
  std::uint32_t newRead = 0;
  if (!Advance(ring, count, &newRead)) return false;
  CopyOut(ring, ring->read, destination, count);
  return true;
}

bool Q3HlpStreamCirRead(Q3HlpStreamCir* ring, void* destination, std::uint32_t count) {
  if (!ring || !destination) {
    QtlLogText(" Q3HlpStreamCirRead: Invalid Parameters");
    return false;
  }
  if (count == 0) return true;
  std::uint32_t newRead = 0;
  if (!Advance(ring, count, &newRead)) return false;
  CopyOut(ring, ring->read, destination, count);
  ring->read = newRead;
  return true;
}

bool Q3HlpStreamCirSkip(Q3HlpStreamCir* ring, std::uint32_t count) {
  if (!ring) {
    QtlLogText(" Q3HlpStreamCirSkip: Invalid Parameters");
    return false;
  }
  if (count == 0) return true;
  std::uint32_t newRead = 0;
  if (!Advance(ring, count, &newRead)) return false;
  ring->read = newRead;
  return true;
}

std::uint8_t Q3HlpStreamCirCmp(Q3HlpStreamCir* ring, const void* data, std::uint32_t count) {
  if (!ring) {
    QtlLogText(" Q3HlpStreamCirCmp: Invalid Parameters");
    return kStreamCirCmpShort;
  }
  if (count == 0) return kStreamCirCmpEqual;
  std::uint32_t newRead = 0;
  if (!Advance(ring, count, &newRead)) {
    // The peer's data is out of step with what the caller expects: nothing stored can be
    // trusted any more.
    ring->read = ring->write;
    return kStreamCirCmpShort;
  }
  const std::uint32_t from = ring->read;
  ring->read = newRead;
  if (!data) {
    QtlLogText(" Q3HlpStreamCirCmp: Invalid Parameters");
    return kStreamCirCmpLess;
  }
  const auto* expected = static_cast<const std::uint8_t*>(data);
  const std::uint32_t e = ring->size;
  std::uint32_t at = from;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at >= e) at = 0;
    const std::uint8_t stored = ring->storage[at++];
    if (expected[i] != stored) {
      return expected[i] > stored ? kStreamCirCmpGreater : kStreamCirCmpLess;
    }
  }
  return kStreamCirCmpEqual;
}

bool Q3HlpStreamCirInsert(Q3HlpStreamCir* ring, std::uint32_t position, const void* data1,
                          std::uint32_t count1, const void* data2, std::uint32_t count2) {
  if (!ring) return false;
  if ((count1 != 0 && !data1) || (count2 != 0 && !data2)) return false;
  const std::uint64_t total64 = static_cast<std::uint64_t>(count1) + count2;
  if (total64 > UINT32_MAX) return false;
  const auto n = static_cast<std::uint32_t>(total64);
  if (n == 0) return true;
  if (!ring->storage || ring->size == 0) return false;

  const std::uint32_t e = ring->size;
  if (ring->read > e) ring->read = e;
  if (ring->write > e) ring->write = e;
  const std::uint32_t r = ring->read;
  const std::uint32_t w = ring->write;
  const std::uint32_t p = position;
  if (p > e) return false;

  // Offset of the position from the read position in ring order.
  std::uint32_t before = 0;
  if (r <= w) {
    if (p < r || p > w) return false;
    before = p - r;
  } else if (p >= r) {
    before = p - r;
  } else if (p <= w) {
    before = e - r + p;
  } else {
    return false;
  }
  const std::uint32_t used = Q3HlpStreamCirUsed(ring);
  if (n >= e - used) return false;
  STREAM_CIR_CHECK(before <= used);
  const std::uint32_t after = used - before;

  std::uint32_t room = 0;
  if (before < after) {
    const std::uint32_t newRead = r >= n ? r - n : r + e - n;
    STREAM_CIR_CHECK(newRead < e);
    MoveTowardsStart(ring, r, newRead, before);
    room = Index(newRead + before, e);
    ring->read = newRead;
  } else {
    MoveTowardsEnd(ring, p, Index(p, e) + n, after);
    room = Index(p, e);
    std::uint32_t newWrite = w + n;
    if (newWrite > e) newWrite -= e;
    STREAM_CIR_CHECK(newWrite <= e && newWrite != 0);
    ring->write = newWrite;
  }
  CopyIn(ring, room, data1, count1);
  CopyIn(ring, room + count1, data2, count2);
  STREAM_CIR_CHECK(Q3HlpStreamCirUsed(ring) == used + n);
  return true;
}

bool Q3HlpStreamCirPutRecord(Q3HlpStreamCir* ring, const void* data, std::uint32_t count) {
  if (!ring) return false;
  // Checked before anything is written: a length without its bytes would make the reader
  // take the following record's length as data.
  if (count != 0 && !data) return false;
  bool written = false;
  Q3HlpSemLock(kSemStreamCir);
  if (static_cast<std::uint64_t>(Q3HlpStreamCirFree(ring)) >=
      static_cast<std::uint64_t>(count) + sizeof(std::uint32_t)) {
    written = Q3HlpStreamCirWrite(ring, &count, sizeof count) &&
              Q3HlpStreamCirWrite(ring, data, count);
    STREAM_CIR_CHECK(written);
  }
  Q3HlpSemUnlock(kSemStreamCir);
  return written;
}

std::uint32_t Q3HlpStreamCirGetRecord(Q3HlpStreamCir* ring, void* destination,
                                      std::uint32_t room) {
  if (!ring) return 0;
  // Refused before the length is taken: a half-taken record would leave its bytes to be
  // read as the next length.
  if (room != 0 && !destination) return 0;
  std::uint32_t given = 0;
  Q3HlpSemLock(kSemStreamCir);
  if (Q3HlpStreamCirUsed(ring) > sizeof(std::uint32_t)) {
    std::uint32_t length = 0;
    Q3HlpStreamCirRead(ring, &length, sizeof length);
    const std::uint32_t following = Q3HlpStreamCirUsed(ring);
    if (following < length) {
      QtlLogText("\r\n\r\n\r\n INTEGRITY ERROR IN CIR BUFFER !!");
      // The record boundaries are lost: whatever follows would be read as lengths and data
      // at the wrong places, so it is all dropped and no bytes are handed out.
      ring->read = ring->write;
    } else if (length > room) {
      QtlLogText("\r\n\r\n\r\n OVERSIZE DATA IN CIR BUFFER !!");
      if (room != 0) Q3HlpStreamCirRead(ring, destination, room);
      Q3HlpStreamCirSkip(ring, length - room);
      given = room;
    } else {
      if (length != 0) Q3HlpStreamCirRead(ring, destination, length);
      given = length;
    }
  }
  Q3HlpSemUnlock(kSemStreamCir);
  return given;
}
