// The receiving side of the encrypted streams: a receiving stream context fed whatever the
// line brings, in pieces as the stream layer hands them over. What must hold whatever the
// bytes:
// - a receive call returns true exactly while the context has no error (the first-key
//   signal aside, which the partner sync clears), and a failed context stays failed;
// - the reader never stalls: while bytes are left it has room for them, or it has opened
//   records waiting for the application;
// - bytes that were never sealed by the peer never come out: from raw bytes nothing at
//   all, from a sealed stream only a prefix of its plaintext, and nothing of or after the
//   first altered sealed byte;
// - nothing is lost: a reader that takes out what is opened before it feeds more gets
//   every record that arrived whole before the first altered byte, and an undamaged
//   stream arrives whole, equal and without error;
// - damage is not swallowed: once everything was fed, a context without error that holds
//   no partial record has accepted only whole, unaltered records of the stream.
//
// Input, byte 0: bits 0-2 pick the mode, bits 3-4 the record suite (7, 6, 3 or 2).
// Modes 0-5 and 7: raw bytes to a fresh (plain) receiving context or, in mode 7, to one
// already keyed past its start record; byte 1 sets how much the reader takes out at a
// time, bytes 2-5 the sizes of the pieces fed, the rest is the wire. Mode 6: a stream of
// generated plaintext sealed by the other end, then damaged and fed. Bit 5 makes it big
// (records of the largest size and, with a slow reader, long enough to wrap the reader's
// ring), bit 6 makes the reader slow (it takes out only when the ring is full, and only
// until there is room), bit 7 flushes every write (many short records). Byte 1: bit 0
// moves the stream to the next key of its chain midway, bit 1 ends it with a hang-up.
// Then: a plaintext seed (2 bytes), its length (2), the write size, the take size, four
// piece sizes, where the key moves, a damage count (0-3), and per damage its kind (bit 3:
// a whole record), position (2 bytes) and span.
//
// Everything the target chooses comes from the input. The keys and the records' random
// filler do not, so the wire differs from run to run; the properties hold whatever it is.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_record.h"
#include "lib/qel/qel_stream.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_stream_test_support.h"

namespace {

using Bytes = std::vector<BYTE>;
using qel_stream_test::HandlePair;
using qel_stream_test::KeyedStreams;
using qel_stream_test::PairOptions;

constexpr BYTE kSuites[4] = {7, 6, 3, 2};

// The input's parameters in order; zeros once it is used up.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  BYTE Byte() { return at_ < size_ ? data_[at_++] : 0; }
  WORD Word() {
    const BYTE high = Byte();
    return static_cast<WORD>(high << 8 | Byte());
  }
  Bytes Rest() {
    Bytes rest(data_ + at_, data_ + size_);
    at_ = size_;
    return rest;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Plaintext and garbage, the same for the same seed.
class Random {
 public:
  explicit Random(std::uint32_t seed) : x_(0x9E3779B97F4A7C15ull ^ seed) {}
  void Fill(Bytes* bytes, std::size_t n) {
    bytes->resize(n);
    for (std::size_t i = 0; i < n; i += 8) {
      x_ ^= x_ << 13;
      x_ ^= x_ >> 7;
      x_ ^= x_ << 17;
      for (std::size_t k = 0; k < 8 && i + k < n; ++k) (*bytes)[i + k] = static_cast<BYTE>(x_ >> (8 * k));
    }
  }

 private:
  std::uint64_t x_;
};

// 1..128 byte by byte, then 512..65536 in steps of 512: single bytes, units and whole
// records are all likely.
std::size_t Size(BYTE b) { return b < 128 ? b + 1u : (b - 127u) * 512u; }

// The stream layer of the receiving end: wire bytes in, in pieces of the given sizes, and
// the payload out, `take` bytes at a time.
struct Receiver {
  QelStreamCtx* r;
  QelStreamCtx* partner;  // for the first-key sync; may be null
  std::size_t take;
  bool slow;  // takes out only when the ring has no room for more, and only until it has
  Bytes& plain;
  std::size_t fed = 0;

  void Receive() {
    const WORD before = r->io.status;
    const bool ok = QelQtl3Receive(r);
    FUZZ_CHECK(ok == (r->io.status == 0));
    // A failure stays: no call clears it or turns it into another.
    if (before != 0 && before != kQelStreamFirstKey) FUZZ_CHECK(r->io.status == before);
  }

  // Takes out what is waiting; with `onlyForRoom`, only until the ring has room again, so
  // that a slow reader stays behind.
  void Take(bool onlyForRoom = false) {
    QelStreamState& io = r->io;
    while (io.status == 0 && io.outPosition < io.outLength && (!onlyForRoom || r->pending)) {
      const std::size_t n = std::min<std::size_t>(take, io.outLength - io.outPosition);
      plain.insert(plain.end(), io.out + io.outPosition, io.out + io.outPosition + n);
      io.outPosition = static_cast<WORD>(io.outPosition + n);
      Receive();
    }
  }

  void Feed(const Bytes& wire, std::size_t (&pieces)[4]) {
    QelStreamState& io = r->io;
    // Byte by byte is for short streams; a long one goes in at most a few thousand pieces.
    for (std::size_t& p : pieces) p = std::max(p, wire.size() >> 12);
    take = std::max(take, wire.size() >> 12);
    std::size_t piece = 0;
    // Every round feeds a byte, takes one out or ends; more rounds is a stall.
    const std::size_t rounds = 2 * wire.size() + 64;
    for (std::size_t round = 0;; ++round) {
      FUZZ_CHECK(round < rounds);
      if (!slow) Take();
      if (r->pending) Take(true);
      if (io.status == kQelStreamFirstKey) {
        QEL1Qtl3SyncRcvSnd(r, partner);
        FUZZ_CHECK(io.status != kQelStreamFirstKey);
        continue;
      }
      if (io.status != 0) break;
      const std::size_t left = wire.size() - fed;
      const std::size_t n = std::min({pieces[piece++ % 4], left, std::size_t(io.inCapacity - io.inFill)});
      if (n == 0) {
        if (left == 0) break;
        // No room: only a ring that waits for the application may refuse bytes.
        FUZZ_CHECK(r->pending && io.outPosition < io.outLength);
        Take(true);
        continue;
      }
      std::memcpy(io.in + io.inFill, wire.data() + fed, n);
      io.inFill = static_cast<WORD>(io.inFill + n);
      fed += n;
      Receive();
    }
    if (io.status == 0) Take();
    if (io.status != 0) {
      const WORD status = io.status;
      FUZZ_CHECK(!QelQtl3Receive(r));
      FUZZ_CHECK(io.status == status);
    }
  }
};

// ---- raw bytes ----

void RawBytes(Input& in, bool keyed, BYTE suite) {
  const std::size_t take = Size(in.Byte());
  std::size_t pieces[4];
  for (std::size_t& p : pieces) p = Size(in.Byte());
  const Bytes wire = in.Rest();

  KeyedStreams streams;
  QelStreamCtx* r = nullptr;
  if (keyed) {
    PairOptions options;
    options.suite = suite;
    FUZZ_CHECK(streams.Open(options));
    r = streams.receive;
  } else {
    r = streams.receive = QelQtl3RecvAlloc();
    FUZZ_CHECK(r);
  }
  Bytes plain;
  Receiver receiver{r, streams.partner, take, false, plain};
  receiver.Feed(wire, pieces);
  // Nothing the peer did not seal comes out, and garbage fails: the only bytes a context
  // may accept without error are one plain hang-up, which leaves it without a key.
  FUZZ_CHECK(plain.empty());
  if (r->io.status == 0 && receiver.fed == wire.size() && r->io.inFill == 0) {
    FUZZ_CHECK(wire.empty() || (!keyed && wire.size() == kQelRecordUnitBytes && r->key == nullptr));
  }
}

// ---- a sealed stream, damaged ----

// The sealed stream and, per record, where it ends on the wire and how much plaintext had
// been sealed by then.
struct Sealed {
  Bytes wire;
  struct End {
    std::size_t wire;
    std::size_t plain;
  };
  std::vector<End> ends;
  std::size_t plain = 0;
};

// The sending end's stream layer: fills, seals when full or asked to flush, and takes the
// sealed records out as they come.
struct Sender {
  QelStreamCtx* s;
  Sealed* out;

  // One send call; true when a record came out.
  bool Step(bool flush) {
    QelStreamState& io = s->io;
    const WORD fill = io.inFill;
    const DWORD records = s->records;
    FUZZ_CHECK(QelQtl3Send(s, flush));
    if (s->records == records) return false;
    if (io.inFill != fill) out->plain += fill - kQelRecordHeaderBytes;  // a data record
    FUZZ_CHECK(io.outPosition < io.outLength);
    out->wire.insert(out->wire.end(), io.out + io.outPosition, io.out + io.outLength);
    io.outPosition = io.outLength;
    out->ends.push_back({out->wire.size(), out->plain});
    return true;
  }

  void Write(const BYTE* data, std::size_t n, bool flush) {
    QelStreamState& io = s->io;
    std::size_t at = 0;
    while (at < n) {
      const std::size_t take = std::min<std::size_t>(n - at, io.inCapacity - io.inFill);
      FUZZ_CHECK(take > 0);  // a full fill buffer is sealed at once
      std::memcpy(io.in + io.inFill, data + at, take);
      io.inFill = static_cast<WORD>(io.inFill + take);
      at += take;
      while (Step(flush && at == n)) {
      }
    }
  }
};

enum Damage { kFlip, kCut, kDrop, kRepeat, kGarbage, kOverwrite, kMove };

void Damage(Input& in, const Sealed& sealed, Random& random, Bytes* wire) {
  const BYTE op = in.Byte();
  const WORD position = in.Word();
  const BYTE spanByte = in.Byte();
  if (wire->empty()) return;
  const auto kind = static_cast<enum Damage>((op & 7) % 7);
  const std::size_t size = wire->size();
  std::size_t at = static_cast<std::size_t>(position) * size / 65536;
  std::size_t span = spanByte & 0x80 ? kQelRecordUnitBytes * ((spanByte & 7) + 1u) : (spanByte & 0x7F) + 1u;
  if (op & 8) {
    // A whole record of the original stream: replayed, lost or reordered as a relay would.
    const std::size_t k = position % sealed.ends.size();
    at = k == 0 ? 0 : sealed.ends[k - 1].wire;
    span = sealed.ends[k].wire - at;
    if (at >= size) return;
  }
  span = std::min(span, size - at);
  auto begin = [&] { return wire->begin() + static_cast<std::ptrdiff_t>(at); };
  switch (kind) {
    case kFlip:
      (*wire)[at] ^= static_cast<BYTE>(1u << (spanByte & 7));
      break;
    case kCut:
      wire->resize(at);
      break;
    case kDrop:
      wire->erase(begin(), begin() + static_cast<std::ptrdiff_t>(span));
      break;
    case kRepeat: {
      const Bytes copy(begin(), begin() + static_cast<std::ptrdiff_t>(span));
      wire->insert(begin(), copy.begin(), copy.end());
      break;
    }
    case kGarbage: {
      Bytes garbage;
      random.Fill(&garbage, span);
      wire->insert(begin(), garbage.begin(), garbage.end());
      break;
    }
    case kOverwrite: {
      Bytes garbage;
      random.Fill(&garbage, span);
      std::copy(garbage.begin(), garbage.end(), begin());
      break;
    }
    case kMove: {
      const Bytes piece(begin(), begin() + static_cast<std::ptrdiff_t>(span));
      wire->erase(begin(), begin() + static_cast<std::ptrdiff_t>(span));
      const std::size_t to = static_cast<std::size_t>(spanByte) * (wire->size() + 1) / 256;
      wire->insert(wire->begin() + static_cast<std::ptrdiff_t>(to), piece.begin(), piece.end());
      break;
    }
  }
}

void SealedStream(Input& in, BYTE flags, BYTE suite) {
  const bool big = flags & 0x20;
  const bool slow = flags & 0x40;
  const bool flushEach = flags & 0x80;
  const BYTE more = in.Byte();
  const bool moveKey = more & 1;
  const bool hangUp = more & 2;
  Random random(in.Word());
  const WORD lengthWord = in.Word();
  // Mode 3 makes records of the largest size; with a slow reader the stream runs past the
  // end of its ring (131072 bytes) and wraps.
  std::size_t length = lengthWord % 6000u;
  if (big) length = slow ? 140000u + lengthWord : 30000u + lengthWord % 40000u;
  const BYTE writeByte = in.Byte();
  // At most a few hundred writes: a flush after each makes as many records.
  const std::size_t writeSize = std::max<std::size_t>(
      writeByte < 128 ? writeByte * 64u + 1u : (writeByte - 127u) * 1024u, length / 256 + 1);
  const std::size_t take = Size(in.Byte());
  std::size_t pieces[4];
  for (std::size_t& p : pieces) p = Size(in.Byte());
  const std::size_t moveAt = static_cast<std::size_t>(in.Byte()) * length / 256;
  // Kept from input to input: fresh pages for every stream would cost more than the stream.
  static Bytes data, wire, got;
  static Sealed sealed;
  random.Fill(&data, length);
  wire.clear();
  got.clear();
  sealed.wire.clear();
  sealed.ends.clear();
  sealed.plain = 0;

  // The two ends of one connection's direction, as two engines set them up.
  KeyedStreams streams;
  PairOptions options;
  options.suite = suite;
  FUZZ_CHECK(qel_stream_test::MakeKeyedPair(&streams.keys, options));
  const Bytes purpose(kQelStreamPurposeBytes, 0);
  streams.send = QelQtl3SendAlloc(streams.keys.near);
  streams.receive = QelQtl3RecvAlloc();
  streams.partner = QelQtl3SendAlloc(streams.keys.far);
  FUZZ_CHECK(streams.send && streams.receive && streams.partner);
  FUZZ_CHECK(QelQtl3SendInit2(streams.send, streams.keys.near, purpose.data()) == 3);
  FUZZ_CHECK(QelQtl3SendInit2(streams.partner, streams.keys.far, purpose.data()) == 3);

  Sender sender{streams.send, &sealed};
  HandlePair next;
  bool moved = false;
  for (std::size_t at = 0;;) {
    if (moveKey && !moved && at >= moveAt) {
      // The next key of the chain, under another suite (another integrity code length).
      PairOptions nextOptions;
      nextOptions.suite = kSuites[((flags >> 3) + 1) & 3];
      nextOptions.predecessor = &streams.keys;
      FUZZ_CHECK(qel_stream_test::MakeKeyedPair(&next, nextOptions));
      qel_stream_test::SetNextKey(streams.keys.near, next.near);
      moved = true;
    }
    if (at == length) break;
    const std::size_t n = std::min(writeSize, length - at);
    sender.Write(data.data() + at, n, flushEach || at + n == length);
    at += n;
  }
  while (sender.Step(true)) {
  }
  if (hangUp) {
    FUZZ_CHECK(QelQtl3SendHangup(streams.send));
    QelStreamState& io = streams.send->io;
    sealed.wire.insert(sealed.wire.end(), io.out + io.outPosition, io.out + io.outLength);
    io.outPosition = io.outLength;
    sealed.ends.push_back({sealed.wire.size(), sealed.plain});
  }
  FUZZ_CHECK(sealed.plain == length);
  FUZZ_CHECK(!sealed.ends.empty() && sealed.ends.front().wire == kQelRecordUnitBytes);

  wire = sealed.wire;
  const int damages = in.Byte() % 4;
  for (int i = 0; i < damages; ++i) Damage(in, sealed, random, &wire);

  // The first byte where the damaged wire departs from the stream (its end when it is a
  // prefix), and the plaintext of the records wholly before it.
  const std::size_t common = std::min(wire.size(), sealed.wire.size());
  const std::size_t p = static_cast<std::size_t>(
      std::mismatch(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(common), sealed.wire.begin()).first -
      wire.begin());
  std::size_t intact = 0;
  bool boundary = p == 0;
  for (const Sealed::End& end : sealed.ends) {
    if (end.wire > p) break;
    intact = end.plain;
    boundary = end.wire == p;
  }
  const bool undamaged = wire == sealed.wire;

  Receiver receiver{streams.receive, streams.partner, take, slow, got};
  receiver.Feed(wire, pieces);
  QelStreamCtx* r = streams.receive;
  FUZZ_CHECK(got.size() <= data.size());
  FUZZ_CHECK(std::equal(got.begin(), got.end(), data.begin()));
  // The start record (the first unit) is plain: only a sealed byte altered is sure to stop
  // the stream there.
  if (p >= kQelRecordUnitBytes) FUZZ_CHECK(got.size() <= intact);
  if (!slow) FUZZ_CHECK(got.size() >= intact);
  if (r->io.status == 0 && receiver.fed == wire.size() && r->io.inFill == 0 && p >= kQelRecordUnitBytes) {
    FUZZ_CHECK(p == wire.size() && boundary);
  }
  if (undamaged) {
    FUZZ_CHECK(r->io.status == 0 && r->io.inFill == 0);
    FUZZ_CHECK(got == data);
    if (hangUp) {
      FUZZ_CHECK(r->key == nullptr && r->io.keyContext == nullptr);
    } else {
      FUZZ_CHECK(QelQtl3RecvHandle(r) == (moveKey ? next.far : streams.keys.far));
    }
  }
}

// The handles' keys and the records' fillers draw from the generator, whose threads trace
// into the transport's shared record: both stop, in this order, before the process ends.
// Stopping waits on the generator's threads, so it happens as the main thread's own
// thread-local objects end, while its wait primitives are still there (an exit handler
// runs after them).
struct Services {
  Services() {
    Q3HlpGlobalsOpen();
    FUZZ_CHECK(PrngStartForTest());
  }
  ~Services() {
    QEL2CCleanup();
    PrngStop();
    Q3HlpGlobalsClose();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static thread_local Services services;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Input in(data, size);
  const BYTE flags = in.Byte();
  const BYTE suite = kSuites[(flags >> 3) & 3];
  // Every input makes its own key handles (fresh keys, sequence numbers and failure
  // counts). The table itself stays open across inputs: opening and closing it commits and
  // gives back locked pages each time, which costs more than most inputs. Handles that no
  // stream ever bound stay in it, idle, so it is opened anew now and then.
  static unsigned inputs = 0;
  if (inputs++ % 64 == 0) {
    QEL2CCleanup();
    FUZZ_CHECK(QEL2CInit(512, 0) == 0);
  }
  // Most inputs go to a plain context: a keyed one costs a pair of key handles, whose
  // locked pages dominate the run time.
  switch (flags & 7) {
    case 6:
      SealedStream(in, flags, suite);
      break;
    case 7:
      RawBytes(in, true, suite);
      break;
    default:
      RawBytes(in, false, suite);
      break;
  }
  return 0;
}
