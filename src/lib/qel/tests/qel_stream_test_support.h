// Keyed handles for stream tests: the two ends of one finished key exchange, made directly
// in this process's handle table (each end's send key is the other's receive key), without
// the exchange that normally produces them. Plain functions, no test framework, so that
// benchmarks can use them too.

#pragma once

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_record.h"
#include "lib/qel/qel_stream.h"

namespace qel_stream_test {

struct HandlePair {
  DWORD near = 0;  // this engine's handle
  DWORD far = 0;   // the peer's handle for the same keys
};

struct PairOptions {
  BYTE suite = 7;
  BYTE sendLevel = 12;  // the handles' key sub-level
  const BYTE* purpose = nullptr;  // 64 bytes; zeros when null
  WORD maxLength = kQelRecordStreamMaxLength;
  // A pair that follows this one in its chains (the next key of the same streams).
  const HandlePair* predecessor = nullptr;
};

inline bool InstallDirection(QelRecordKey* state, const BYTE* material, BYTE suite, WORD maxLength,
                             DWORD value, bool receiving) {
  BYTE copy[256];
  std::memcpy(copy, material, sizeof copy);
  state->recordUnits = 0;
  state->maxLength = maxLength;
  const bool ok = receiving ? QelRecordKeyInstallReceive(state, copy, suite)
                            : QelRecordKeyInstall(state, copy, suite);
  QelWipe(copy, sizeof copy);
  state->keyHandle = value;
  return ok;
}

// Both handles active and idle, keyed in both directions; false when the table refused.
inline bool MakeKeyedPair(HandlePair* pair, const PairOptions& options = {}) {
  QEL2CHandle* a = nullptr;
  QEL2CHandle* b = nullptr;
  QelKxLock();
  const bool allocated = QelAllocHandle(true, &a) == 0;
  QelKxUnlock();
  if (!allocated) return false;
  QelKxLock();
  if (QelAllocHandle(true, &b) != 0) {
    QelKxUnlock();
    return false;
  }
  BYTE one[256];
  BYTE two[256];
  RAND_bytes(one, sizeof one);
  RAND_bytes(two, sizeof two);
  bool ok = InstallDirection(&a->keyPair->send, one, options.suite, options.maxLength, a->handle, false) &&
            InstallDirection(&b->keyPair->receive, one, options.suite, options.maxLength, b->handle, true) &&
            InstallDirection(&b->keyPair->send, two, options.suite, options.maxLength, b->handle, false) &&
            InstallDirection(&a->keyPair->receive, two, options.suite, options.maxLength, a->handle, true);
  QelWipe(one, sizeof one);
  QelWipe(two, sizeof two);
  a->remoteHandle = b->handle;
  b->remoteHandle = a->handle;
  for (QEL2CHandle* h : {a, b}) {
    if (options.purpose) {
      std::memcpy(h->purpose, options.purpose, sizeof h->purpose);
    } else {
      std::memset(h->purpose, 0, sizeof h->purpose);
    }
    h->sendLevel = options.sendLevel;
    h->receiveLevel = options.sendLevel;
    h->state = kQelHandleActive;
  }
  if (options.predecessor) {
    QEL2CHandle* pa = QEL2CFindHandle(options.predecessor->near);
    QEL2CHandle* pb = QEL2CFindHandle(options.predecessor->far);
    if (pa && pb) {
      a->predecessor = pa;
      pa->successor = a;
      b->predecessor = pb;
      pb->successor = b;
    } else {
      ok = false;
    }
  }
  pair->near = a->handle;
  pair->far = b->handle;
  QelReleaseBusy(a);
  QelReleaseBusy(b);
  QelKxUnlock();
  return ok;
}

// True when any whole 64-byte piece of `plain` stands in `haystack`: a sealed stream that
// carried `plain` must not, which catches a cipher that left the data in clear.
inline bool Contains64(const std::vector<BYTE>& haystack, const std::vector<BYTE>& plain) {
  for (std::size_t at = 0; at + 64 <= plain.size(); at += 64) {
    if (std::search(haystack.begin(), haystack.end(), plain.begin() + at, plain.begin() + at + 64) !=
        haystack.end())
      return true;
  }
  return false;
}

// Asks the streams keyed by `from` to move on to `to` (the next key of their chain).
inline void SetNextKey(DWORD from, DWORD to) {
  QelKxLock();
  if (QEL2CHandle* h = QEL2CFindHandle(from)) h->keyPair->send.nextHandle = to;
  QelKxUnlock();
}


// The stream layer of both ends in one: moves what the sending context sealed into the
// receiving context's ring, lets it open the records and appends their payload to `plain`
// (room for all of it) at *got. False when the receiving context failed.
inline bool Carry(QelStreamCtx* send, QelStreamCtx* receive, BYTE* plain, std::size_t* got) {
  QelStreamState& s = send->io;
  QelStreamState& r = receive->io;
  while (s.outPosition < s.outLength) {
    const std::size_t n = std::min<std::size_t>(s.outLength - s.outPosition, r.inCapacity - r.inFill);
    std::memcpy(r.in + r.inFill, s.out + s.outPosition, n);
    r.inFill = static_cast<WORD>(r.inFill + n);
    s.outPosition = static_cast<WORD>(s.outPosition + n);
    if (!QelQtl3Receive(receive)) return false;
    while (r.outPosition < r.outLength) {
      const std::size_t m = r.outLength - r.outPosition;
      std::memcpy(plain + *got, r.out + r.outPosition, m);
      *got += m;
      r.outPosition = r.outLength;
      if (!QelQtl3Receive(receive)) return false;
    }
  }
  return true;
}

// `length` bytes written into the sending context as the stream layer does (fill, seal when
// full, flush at the end) and carried across as they are sealed.
inline bool Push(QelStreamCtx* send, QelStreamCtx* receive, const BYTE* data, std::size_t length,
                 BYTE* plain, std::size_t* got) {
  QelStreamState& s = send->io;
  std::size_t at = 0;
  while (at < length) {
    const std::size_t n = std::min<std::size_t>(length - at, s.inCapacity - s.inFill);
    std::memcpy(s.in + s.inFill, data + at, n);
    s.inFill = static_cast<WORD>(s.inFill + n);
    at += n;
    if (!QelQtl3Send(send, at == length) || !Carry(send, receive, plain, got)) return false;
  }
  return true;
}

// A keyed pair of stream contexts in this process, past the start record and the sync the
// first key asks for, so that what follows is data records only. Needs the handle table.
struct KeyedStreams {
  HandlePair keys;
  QelStreamCtx* send = nullptr;
  QelStreamCtx* receive = nullptr;
  QelStreamCtx* partner = nullptr;  // the receiver's send partner, which the sync needs

  bool Open(const PairOptions& options = {}) {
    if (!MakeKeyedPair(&keys, options)) return false;
    std::vector<BYTE> purpose(64, 0);
    if (options.purpose) purpose.assign(options.purpose, options.purpose + 64);
    send = QelQtl3SendAlloc(keys.near);
    receive = QelQtl3RecvAlloc();
    partner = QelQtl3SendAlloc(keys.far);
    if (!send || !receive || !partner || QelQtl3SendInit2(send, keys.near, purpose.data()) != 3 ||
        QelQtl3SendInit2(partner, keys.far, purpose.data()) != 3 || !QelQtl3Send(send, true))
      return false;
    std::vector<BYTE> plain(64);
    std::size_t got = 0;
    Carry(send, receive, plain.data(), &got);
    return receive->io.status == kQelStreamFirstKey &&
           (QEL1Qtl3SyncRcvSnd(receive, partner) & kQelFlagDone) != 0 && receive->io.status == 0;
  }
  ~KeyedStreams() {
    QelQtl3SendFree(send);
    QelQtl3SendFree(partner);
    QelQtl3RecvFree(receive);
  }
};

}  // namespace qel_stream_test
