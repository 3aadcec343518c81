// Encrypting streams over a session with the scripted peer as the far station, with a toy
// cipher in place of the key exchange: it frames plaintext into records XORed with a byte of
// the key handle after a start record, which is enough to see what went through it, in
// which order it was asked, and what its failures become.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl3_crypt.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/qtl/qtl3_stream_path.h"
#include "scripted_peer.h"
#include "qtl3_test_session.h"
#include "qtl3_test_support.h"

namespace {

using pgr_test_peer::MakeBlock;
using pgr_test_peer::Pattern;
using pgr_test_peer::PeerOptions;
using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::WirePacket;
using qtl3_test::kFarPort;

constexpr DWORD kHandle = 0x0001A2B3;

// ---- the toy cipher ----

struct Toy {
  static inline std::vector<std::string> calls;
  static inline WORD failNext = 0;  // status the next send or receive fails with
  static inline WORD failLevel = 0;
  static inline bool noState = false;
  static inline bool waitMatch = false;  // a receive state waits for its send partner
  static inline bool exchange = false;   // a new send state wants the status exchange
  static inline DWORD statusFlags = kQelFlagDone | kQelFlagTickle;  // what taking the status answers
  // The parted sealing: whether a record is being sealed now, and calls that came then.
  static inline std::atomic<bool> inSeal{false};
  static inline std::atomic<int> callsWhileSealing{0};
  static void Reset() {
    inSeal = false;
    callsWhileSealing = 0;
    calls.clear();
    failNext = failLevel = 0;
    noState = waitMatch = exchange = false;
    statusFlags = kQelFlagDone | kQelFlagTickle;
  }
};

struct ToyOwn {
  BYTE in[4096];
  BYTE out[8192];
  bool started = false;
  bool statusDue = false;
};

BYTE KeyByte(DWORD handle) { return static_cast<BYTE>(0x5A ^ (handle & 0xFF)); }

std::vector<BYTE> StartRecord(DWORD handle);

std::vector<BYTE> Seal(DWORD handle, const BYTE* plain, std::size_t n) {
  std::vector<BYTE> r{static_cast<BYTE>(n), static_cast<BYTE>(n >> 8)};
  for (std::size_t i = 0; i < n; ++i) r.push_back(plain[i] ^ KeyByte(handle));
  return r;
}

// What an encrypting peer sends: start record, then the plaintext in records.
std::vector<BYTE> PeerCiphertext(DWORD handle, const std::vector<BYTE>& plain) {
  std::vector<BYTE> all = StartRecord(handle);
  for (std::size_t at = 0; at < plain.size(); at += 700) {
    const std::size_t n = std::min<std::size_t>(700, plain.size() - at);
    const std::vector<BYTE> r = Seal(handle, plain.data() + at, n);
    all.insert(all.end(), r.begin(), r.end());
  }
  return all;
}

QelStreamState* NewState(DWORD handle) {
  if (Toy::noState) return nullptr;
  auto* own = new ToyOwn;
  auto* st = new QelStreamState;
  st->in = own->in;
  st->inCapacity = sizeof own->in;
  st->out = own->out;
  st->keyHandle = handle;
  st->keyContext = own;
  st->cipher = own;
  return st;
}
ToyOwn* Own(QelStreamState* st) { return static_cast<ToyOwn*>(st->cipher); }
void FreeState(QelStreamState* st) {
  if (!st) return;
  delete Own(st);
  delete st;
}
void Append(QelStreamState* st, const std::vector<BYTE>& bytes) {
  std::memcpy(st->out + st->outLength, bytes.data(), bytes.size());
  st->outLength = static_cast<WORD>(st->outLength + bytes.size());
}
bool Fail(QelStreamState* st) {
  if (!Toy::failNext) return false;
  st->status = Toy::failNext;
  Toy::failNext = 0;
  return true;
}

Qtl3CryptCipher MakeToy() {
  Qtl3CryptCipher c;
  c.recvCreate = [] {
    Toy::calls.push_back("recvCreate");
    QelStreamState* st = NewState(0);
    if (st && Toy::waitMatch) st->status = kQelWaitMatch;
    return st;
  };
  c.sendCreate = [](DWORD handle) {
    Toy::calls.push_back("sendCreate:" + std::to_string(handle));
    QelStreamState* st = NewState(handle);
    if (st) st->inFill = kQelSendHeader;
    if (st) Own(st)->statusDue = Toy::exchange;
    return st;
  };
  c.recvFree = [](QelStreamState* st) {
    Toy::calls.push_back("recvFree");
    FreeState(st);
  };
  c.sendFree = [](QelStreamState* st) {
    if (Toy::inSeal) ++Toy::callsWhileSealing;
    Toy::calls.push_back("sendFree");
    FreeState(st);
  };
  c.send = [](QelStreamState* st, bool flush) {
    if (Toy::inSeal) ++Toy::callsWhileSealing;
    Toy::calls.push_back(flush ? "send:flush" : "send");
    if (Fail(st) || st->keyHandle < kQelMinKeyHandle) return false;
    st->outPosition = st->outLength = 0;
    if (!Own(st)->started) {
      Append(st, StartRecord(st->keyHandle));
      Own(st)->started = true;
    }
    if (st->inFill > kQelSendHeader) {
      Append(st, Seal(st->keyHandle, st->in + kQelSendHeader, st->inFill - kQelSendHeader));
      st->inFill = kQelSendHeader;
    }
    return st->outLength != 0;
  };
  c.receive = [](QelStreamState* st) {
    if (Toy::inSeal) ++Toy::callsWhileSealing;
    Toy::calls.push_back("receive:" + std::to_string(st->inFill));
    if (Fail(st)) return false;
    ToyOwn* own = Own(st);
    // Plaintext not yet taken stays in front.
    std::memmove(st->out, st->out + st->outPosition, st->outLength - st->outPosition);
    st->outLength = static_cast<WORD>(st->outLength - st->outPosition);
    st->outPosition = 0;
    bool progress = false;
    for (;;) {
      WORD used = 0;
      if (!own->started) {
        if (st->inFill < kQelStartRecordSize) break;
        if (std::vector<BYTE>(st->in, st->in + 32) != StartRecord(
                static_cast<DWORD>(st->in[8] | st->in[9] << 8 | st->in[10] << 16 | st->in[11] << 24))) {
          st->status = 616;
          return false;
        }
        st->keyHandle = static_cast<DWORD>(st->in[8] | st->in[9] << 8 | st->in[10] << 16 | st->in[11] << 24);
        own->started = true;
        used = kQelStartRecordSize;
      } else {
        if (st->inFill < 2) break;
        const WORD n = static_cast<WORD>(st->in[0] | st->in[1] << 8);
        if (n == 0) {
          st->closing = 1;
          used = 2;
        } else {
          if (st->inFill < 2 + n) break;
          for (WORD i = 0; i < n; ++i) st->out[st->outLength++] = st->in[2 + i] ^ KeyByte(st->keyHandle);
          used = static_cast<WORD>(2 + n);
        }
      }
      std::memmove(st->in, st->in + used, st->inFill - used);
      st->inFill = static_cast<WORD>(st->inFill - used);
      progress = true;
    }
    return progress;
  };
  c.statusDue = [](QelStreamState* st) { return Own(st)->statusDue; };
  c.takeStatus = [](QelStreamState* st, DWORD sessionHandle, const BYTE*) {
    Toy::calls.push_back("takeStatus:" + std::to_string(sessionHandle));
    if (Toy::statusFlags & kQelFlagDone) Own(st)->statusDue = false;
    return Toy::statusFlags;
  };
  c.hangup = [](QelStreamState* st) {
    if (Toy::inSeal) ++Toy::callsWhileSealing;
    Toy::calls.push_back("hangup");
    if (st->inFill > kQelSendHeader) {
      st->status = 612;
      return false;
    }
    st->closing = 1;
    st->outPosition = st->outLength = 0;
    Append(st, {0, 0});
    return true;
  };
  c.setLevel = [](QelStreamState* st, BYTE level) {
    Toy::calls.push_back("setLevel:" + std::to_string(level));
    if (!Toy::failLevel) return true;
    st->status = Toy::failLevel;
    return false;
  };
  c.recvHandle = [](QelStreamState* st) { return st->keyHandle; };
  c.syncRcvSnd = [](QelStreamState* receive, QelStreamState* send) {
    Toy::calls.push_back(send ? "sync:send" : "sync:none");
    if (!send) return DWORD{0};
    receive->status = 0;
    return kQelFlagTickle;
  };
  for (std::size_t i = 0; i < kQelStartValueSize; ++i) c.startValue[i] = static_cast<BYTE>(0x31 + i * 7);
  return c;
}

const Qtl3CryptCipher& ToyCipher() {
  static const Qtl3CryptCipher cipher = MakeToy();
  return cipher;
}

// The toy with its data records sealed in parts, the stream's lock let go for the middle
// one; a test can hold that part at a gate.
struct SealGate {
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline bool hold = false;
  static void Open() {
    std::lock_guard<std::mutex> g(lock);
    hold = false;
    changed.notify_all();
  }
  // Until a record is being sealed (generous bound); false if none came.
  static bool AwaitSealing() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Toy::inSeal) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
};
std::vector<BYTE> g_sealedToy;  // the sealed record between the parts

const Qtl3CryptCipher& PartedToyCipher() {
  static const Qtl3CryptCipher cipher = [] {
    Qtl3CryptCipher c = MakeToy();
    c.sealDue = [](QelStreamState* st, bool) {
      if (Toy::inSeal) ++Toy::callsWhileSealing;
      return st->status == 0 && Own(st)->started && st->keyHandle >= kQelMinKeyHandle &&
             st->outPosition == st->outLength && st->inFill > kQelSendHeader;
    };
    c.seal = [](QelStreamState* st) {
      if (Toy::inSeal.exchange(true)) ++Toy::callsWhileSealing;
      {
        std::unique_lock<std::mutex> g(SealGate::lock);
        SealGate::changed.wait_for(g, std::chrono::seconds(30), [] { return !SealGate::hold; });
      }
      g_sealedToy = Seal(st->keyHandle, st->in + kQelSendHeader, st->inFill - kQelSendHeader);
      Toy::calls.push_back("seal");
      Toy::inSeal = false;
      return DWORD{1};
    };
    // A whole data record waiting: its opening is the toy's receive, held at the gate.
    c.openDue = [](QelStreamState* st) {
      if (Toy::inSeal) ++Toy::callsWhileSealing;
      if (st->status != 0 || !Own(st)->started || st->inFill < 2) return false;
      const WORD n = static_cast<WORD>(st->in[0] | st->in[1] << 8);
      return n != 0 && st->inFill >= 2 + n;
    };
    c.open = [](QelStreamState*) {
      if (Toy::inSeal.exchange(true)) ++Toy::callsWhileSealing;
      {
        std::unique_lock<std::mutex> g(SealGate::lock);
        SealGate::changed.wait_for(g, std::chrono::seconds(30), [] { return !SealGate::hold; });
      }
      Toy::inSeal = false;
      return 1;
    };
    c.opened = [](QelStreamState* st, int) { return ToyCipher().receive(st); };
    c.sealed = [](QelStreamState* st, DWORD units) {
      Toy::calls.push_back("sealed");
      if (units == 0) return false;
      st->outPosition = st->outLength = 0;
      Append(st, g_sealedToy);
      st->inFill = kQelSendHeader;
      return true;
    };
    return c;
  }();
  return cipher;
}

std::vector<BYTE> StartRecord(DWORD handle) {
  std::vector<BYTE> r(kQelStartRecordSize, 0);
  r[0] = r[6] = r[7] = 0xFF;
  for (int i = 0; i < 4; ++i) r[8 + i] = static_cast<BYTE>(handle >> (8 * i));
  std::memcpy(r.data() + 12, ToyCipher().startValue, kQelStartValueSize);
  return r;
}

// ---- the session ----

// Installs the encrypting types and the cipher, and puts back what was there once the
// engine (which ends the streams through the cipher) has closed.
struct CipherGuard {
  QtlUpperHooks hooks = *QtlUpper();
  const Qtl3CryptCipher* cipher;
  const Qtl3TypeHandler* crypt = Qtl3SetTypeHandler(kQtl3TypeCrypt, nullptr);
  const Qtl3TypeHandler* mayCrypt = Qtl3SetTypeHandler(kQtl3TypeMayCrypt, nullptr);
  explicit CipherGuard(bool ready) : cipher(Qtl3CryptSetCipher(ready ? &ToyCipher() : nullptr)) {
    Toy::Reset();
    Qtl3CryptInstall();
  }
  ~CipherGuard() {
    Qtl3CryptSetCipher(cipher);
    Qtl3SetTypeHandler(kQtl3TypeCrypt, crypt);
    Qtl3SetTypeHandler(kQtl3TypeMayCrypt, mayCrypt);
    *QtlUpper() = hooks;
  }
};

struct CryptSession : CipherGuard, qtl3_test::Qtl3TestSession {
  explicit CryptSession(const PeerOptions& options = {}, bool ready = true)
      : CipherGuard(ready), Qtl3TestSession(options, /*crypt=*/true) {}

  static std::vector<BYTE> Got(const QtlDcb& receive) {
    const BYTE* at = static_cast<const BYTE*>(receive.data);
    return std::vector<BYTE>(at, at + receive.length);
  }
  BYTE CryptHandle(QtlPort* stream, DWORD* handle) {
    QtlDcb& ask = Block(kQtlCmdStreamCryptHandle, stream);
    const BYTE rc = QTL3c(&ask);
    *handle = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(ask.data));
    return rc;
  }
};

// Deciphers what the engine put on the wire with the toy cipher's own receive side.
std::vector<BYTE> Decipher(const std::vector<BYTE>& wire, DWORD* handle) {
  QelStreamState* st = ToyCipher().recvCreate();
  std::memcpy(st->in, wire.data(), wire.size());
  st->inFill = static_cast<WORD>(wire.size());
  ToyCipher().receive(st);
  *handle = st->keyHandle;
  std::vector<BYTE> plain(st->out, st->out + st->outLength);
  ToyCipher().recvFree(st);
  return plain;
}

// ---- encrypting streams ----

TEST(Qtl3CryptTest, SendStreamPutsOnlyCiphertextOnTheWire) {
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle);
  ASSERT_EQ(alloc.retCode, kQtlRcOk);
  const std::vector<BYTE> data = Pattern(3000, 9);
  QtlDcb& send = t.Send(alloc.port, data);
  t.RunUntilDone(send);
  EXPECT_EQ(send.retCode, kQtlRcOk);

  const std::vector<BYTE> wire = t.Wire();
  ASSERT_GE(wire.size(), kQelStartRecordSize);
  EXPECT_EQ(std::vector<BYTE>(wire.begin(), wire.begin() + 32), StartRecord(kHandle));
  EXPECT_EQ(std::search(wire.begin(), wire.end(), data.begin(), data.begin() + 16), wire.end());
  DWORD handle = 0;
  EXPECT_EQ(Decipher(wire, &handle), data);
  EXPECT_EQ(handle, kHandle);

  DWORD asked = 0;
  EXPECT_EQ(t.CryptHandle(alloc.port, &asked), 0);
  EXPECT_EQ(asked, kHandle);
}

// A record sealed with the stream's lock let go: while it is sealed, writers on other
// threads (a new SEND, the slots coming back) leave the state alone, and once it is done
// every byte goes out in order.
TEST(Qtl3CryptTest, RecordSealedWithTheLockLetGoKeepsOtherWritersOff) {
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  Qtl3CryptSetCipher(&PartedToyCipher());
  QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle);
  ASSERT_EQ(alloc.retCode, kQtlRcOk);
  // Small enough for the toy's decipher buffer, whole wire included.
  const std::vector<BYTE> a = Pattern(1000, 1), b = Pattern(800, 2), c = Pattern(600, 3);
  QtlDcb& sendA = t.Send(alloc.port, a, kQtlCmdStreamSend);
  t.RunUntilDone(sendA);
  ASSERT_EQ(sendA.retCode, kQtlRcOk);

  SealGate::hold = true;
  t.buffers.push_back(b);
  QtlDcb& sendB = t.Block(kQtlCmdStreamSend, alloc.port);
  sendB.data = t.buffers.back().data();
  sendB.length = static_cast<WORD>(b.size());
  std::thread writer([&] { QTL3c(&sendB); });
  const bool sealing = SealGate::AwaitSealing();
  if (sealing) {
    QtlDcb& sendC = t.Send(alloc.port, c);
    t.Run(3);
    EXPECT_EQ(Toy::callsWhileSealing, 0);
    EXPECT_EQ(sendC.retCode, kQtlRcPending);
    SealGate::Open();
    writer.join();
    t.RunUntilDone(sendC);
    EXPECT_EQ(sendB.retCode, kQtlRcOk);
    EXPECT_EQ(sendC.retCode, kQtlRcOk);
  } else {
    SealGate::Open();
    writer.join();
  }
  ASSERT_TRUE(sealing) << "no record was sealed in parts";
  EXPECT_EQ(Toy::callsWhileSealing, 0);
  std::vector<BYTE> all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  DWORD handle = 0;
  EXPECT_EQ(Decipher(t.Wire(), &handle), all);
  const std::vector<std::string>& calls = Toy::calls;
  EXPECT_GE(std::count(calls.begin(), calls.end(), "seal"), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "seal"), std::count(calls.begin(), calls.end(), "sealed"));
}

// A received record opened with the stream's lock let go: a RECEIVE handed in meanwhile on
// another thread leaves the state alone, and every byte still arrives in order.
TEST(Qtl3CryptTest, RecordOpenedWithTheLockLetGoKeepsOtherReadersOff) {
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  Qtl3CryptSetCipher(&PartedToyCipher());
  QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirReceive);
  ASSERT_EQ(alloc.retCode, kQtlRcOk);
  const std::vector<BYTE> plain = Pattern(2500, 4);
  QtlDcb& first = t.Receive(alloc.port, 2500);
  SealGate::hold = true;
  std::thread feeder([&] { t.Feed(PeerCiphertext(kHandle, plain)); });
  const bool opening = SealGate::AwaitSealing();
  if (opening) {
    QtlDcb& second = t.Receive(alloc.port, 100);
    EXPECT_EQ(Toy::callsWhileSealing, 0);
    EXPECT_EQ(second.retCode, kQtlRcPending);
  }
  SealGate::Open();
  feeder.join();
  ASSERT_TRUE(opening) << "no record was opened in parts";
  t.Run(5);
  EXPECT_EQ(Toy::callsWhileSealing, 0);
  std::vector<BYTE> got;
  for (const QtlDcb& b : t.blocks) {
    if (b.command == kQtlCmdReceive && b.retCode == kQtlRcOk) {
      const std::vector<BYTE> part = CryptSession::Got(b);
      got.insert(got.end(), part.begin(), part.end());
    }
  }
  EXPECT_EQ(first.retCode, kQtlRcOk);
  EXPECT_EQ(got, std::vector<BYTE>(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(got.size())));
  EXPECT_GE(got.size(), 2500u);
}

// The session ends while a record is sealed with the lock let go: the stream ends without
// waiting for it, and the sealing thread frees the state, once, when it is done.
TEST(Qtl3CryptTest, StreamEndedWhileARecordIsSealedLeavesTheStateToTheSealer) {
  {
    CryptSession t;
    ASSERT_NE(t.port, nullptr);
    Qtl3CryptSetCipher(&PartedToyCipher());
    QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle);
    QtlDcb& first = t.Send(alloc.port, Pattern(500, 1), kQtlCmdStreamSend);
    t.RunUntilDone(first);
    ASSERT_EQ(first.retCode, kQtlRcOk);

    SealGate::hold = true;
    t.buffers.push_back(Pattern(800, 2));
    QtlDcb& send = t.Block(kQtlCmdSend, alloc.port);
    send.data = t.buffers.back().data();
    send.length = 800;
    std::thread writer([&] { QTL3c(&send); });
    const bool sealing = SealGate::AwaitSealing();
    if (sealing) {
      t.peer.Inject(t.peer.HangUp(kFarPort, t.enginePort));
      t.Run(10);
      EXPECT_EQ(Qtl3CountStreams(), 0);
      EXPECT_EQ(std::count(Toy::calls.begin(), Toy::calls.end(), "sendFree"), 0);
    }
    SealGate::Open();
    writer.join();
    ASSERT_TRUE(sealing) << "no record was sealed in parts";
    EXPECT_EQ(Toy::calls.back(), "sendFree");
    EXPECT_EQ(std::count(Toy::calls.begin(), Toy::calls.end(), "sealed"), 0);
  }
  EXPECT_EQ(std::count(Toy::calls.begin(), Toy::calls.end(), "sendFree"), 1);
  EXPECT_EQ(Toy::callsWhileSealing, 0);
}

TEST(Qtl3CryptTest, ReceiveStreamDeliversThePlaintextOfRecordsSplitAnywhere) {
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirReceive);
  ASSERT_EQ(alloc.retCode, kQtlRcOk);
  const std::vector<BYTE> plain = Pattern(2500, 4);
  QtlDcb& receive = t.Receive(alloc.port, 2500);
  t.Feed(PeerCiphertext(kHandle, plain));  // 1000-byte records cut across cipher records
  t.Run(5);
  ASSERT_EQ(receive.retCode, kQtlRcOk);
  EXPECT_EQ(CryptSession::Got(receive), plain);
}

TEST(Qtl3CryptTest, CipherIsAskedInTheOrderOfTheStreamsLife) {
  {
    CryptSession t;
    ASSERT_NE(t.port, nullptr);
    QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle, 0);
    QtlDcb& send = t.Send(alloc.port, Pattern(100, 1));
    t.RunUntilDone(send);
    QtlDcb& hangup = t.Hangup(alloc.port);
    t.RunUntilDone(hangup);
    EXPECT_NE(hangup.retCode, kQtlRcPending);
    // The closing record follows the data.
    const std::vector<BYTE> wire = t.Wire();
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire[wire.size() - 2], 0);
    EXPECT_EQ(wire.back(), 0);
  }
  const std::vector<std::string>& c = Toy::calls;
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(c.front(), "sendCreate:" + std::to_string(kHandle));
  const auto hangup = std::find(c.begin(), c.end(), "hangup");
  ASSERT_NE(hangup, c.end());
  EXPECT_NE(std::find(c.begin(), hangup, "send"), hangup);  // data before the close
  ASSERT_NE(hangup + 1, c.end());
  EXPECT_EQ(*(hangup + 1), "send:flush");
  EXPECT_EQ(c.back(), "sendFree");
  EXPECT_EQ(std::count(c.begin(), c.end(), "sendFree"), 1);
}

TEST(Qtl3CryptTest, SendWithoutAKeyHandleHoldsItsDataBack) {
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, 0);
  ASSERT_EQ(alloc.retCode, kQtlRcOk);
  QtlDcb& send = t.Send(alloc.port, Pattern(200, 2));
  t.Run(20);
  EXPECT_EQ(send.retCode, kQtlRcPending);
  EXPECT_TRUE(t.Wire().empty());
  DWORD handle = 0;
  EXPECT_EQ(t.CryptHandle(alloc.port, &handle), kQtlRcNotOpen);
}

TEST(Qtl3CryptTest, AllocationFailsWhileNoCipherOrNoState) {
  {
    CryptSession t({}, false);
    ASSERT_NE(t.port, nullptr);
    EXPECT_EQ(t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle).retCode, 0x60);
    EXPECT_EQ(t.Alloc(kQtl3TypeMayCrypt, kQtl3DirReceive).retCode, 0x60);
  }
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  Toy::noState = true;
  EXPECT_EQ(t.Alloc(kQtl3TypeCrypt, kQtl3DirReceive).retCode, 0x61);
  EXPECT_EQ(Qtl3CountStreams(), 0);
}

TEST(Qtl3CryptTest, ReceiveStreamWaitsForItsSendPartnerBeforeDeciphering) {
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  Toy::waitMatch = true;
  QtlDcb& rx = t.Alloc(kQtl3TypeCrypt, kQtl3DirReceive);
  ASSERT_EQ(rx.retCode, kQtlRcOk);
  const std::vector<BYTE> plain = Pattern(200, 5);
  QtlDcb& receive = t.Receive(rx.port, 200);
  t.Feed(PeerCiphertext(kHandle, plain));
  t.Run(3);
  EXPECT_EQ(receive.retCode, kQtlRcPending);
  EXPECT_NE(std::find(Toy::calls.begin(), Toy::calls.end(), "sync:none"), Toy::calls.end());
  EXPECT_EQ(std::find(Toy::calls.begin(), Toy::calls.end(), "receive:0"), Toy::calls.end());

  QtlDcb& tx = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle);
  ASSERT_EQ(tx.retCode, kQtlRcOk);
  Qtl3TicklePost(kQtl3TickleAll);
  t.Run(3);
  EXPECT_NE(std::find(Toy::calls.begin(), Toy::calls.end(), "sync:send"), Toy::calls.end());
  ASSERT_EQ(receive.retCode, kQtlRcOk);
  EXPECT_EQ(CryptSession::Got(receive), plain);
}

// ---- key-exchange failures become block codes ----

TEST(Qtl3CryptTest, StatusesMapToBlockCodes) {
  struct Case {
    WORD status;
    BYTE action;
    BYTE code;
  };
  const Case cases[] = {
      {614, kQtl3ActDo, 0xE1},          {615, kQtl3ActDo, 0xF7},
      {616, kQtl3ActDeliver, 0x52},     {626, kQtl3ActFlush, 0xFB},
      {628, kQtl3ActHangup, 0xE1},      {629, kQtl3ActConfig, 0x52},
      {642, kQtl3ActDo, 8},             {665, kQtl3ActDeliver, 10},
      {0x40, kQtl3ActDo, 0x40},         {0, kQtl3ActDo, 0x62},
      {612, kQtl3ActHangup, 0x62},      {612, kQtl3ActDeliver, 0x63},
      {700, kQtl3ActConfig, 0x64},      {255, kQtl3ActFlush, 0x62},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Qtl3CryptMapStatus(c.status, c.action), c.code) << c.status << " action " << int(c.action);
  }
}

TEST(Qtl3CryptTest, CipherFailuresEndTheBlocksWithTheirCodes) {
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb& tx = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle);
  Toy::failNext = 626;
  QtlDcb& send = t.Send(tx.port, Pattern(100, 3));
  t.RunUntilDone(send);
  EXPECT_EQ(send.retCode, 0xFB);

  QtlDcb& rx = t.Alloc(kQtl3TypeCrypt, kQtl3DirReceive);
  QtlDcb& receive = t.Receive(rx.port, 50);
  t.Feed(std::vector<BYTE>(32, 0x11));  // no start record: the toy's 616
  t.Run(3);
  EXPECT_EQ(receive.retCode, 0x52);

  QtlDcb& tx2 = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle);
  Toy::failLevel = 0x47;
  QtlDcb& config = t.Block(kQtlCmdStreamConfig, tx2.port);
  config.work[kQtl3LevelAt] = 3;
  QTL3c(&config);
  t.RunUntilDone(config);
  EXPECT_EQ(config.retCode, 0x47);
}

// ---- possibly-encrypting streams ----

TEST(Qtl3CryptTest, MayCryptFollowsAnEncryptingPeerOnBothSides) {
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb& rx = t.Alloc(kQtl3TypeMayCrypt, kQtl3DirReceive);
  QtlDcb& tx = t.Alloc(kQtl3TypeMayCrypt, kQtl3DirSend);
  ASSERT_EQ(rx.retCode, kQtlRcOk);
  ASSERT_EQ(tx.retCode, kQtlRcOk);
  QtlDcb& config = t.Block(kQtlCmdStreamConfig, tx.port);
  config.work[kQtl3LevelAt] = 4;
  QTL3c(&config);
  t.Run(2);
  EXPECT_EQ(config.retCode, kQtlRcOk);
  const std::vector<BYTE> reply = Pattern(400, 6);
  QtlDcb& send = t.Send(tx.port, reply);
  DWORD handle = 0;
  EXPECT_EQ(t.CryptHandle(tx.port, &handle), kQtl3RcAllocating);

  const std::vector<BYTE> plain = Pattern(300, 8);
  const std::vector<BYTE> incoming = PeerCiphertext(kHandle, plain);
  QtlDcb& receive = t.Receive(rx.port, 300);
  // 31 bytes of a start record decide nothing yet.
  t.Feed(std::vector<BYTE>(incoming.begin(), incoming.begin() + 31));
  t.Run(3);
  EXPECT_EQ(receive.retCode, kQtlRcPending);
  EXPECT_EQ(send.retCode, kQtlRcPending);
  EXPECT_TRUE(t.Wire().empty());

  t.Feed(std::vector<BYTE>(incoming.begin() + 31, incoming.end()));
  t.RunUntilDone(send);
  ASSERT_EQ(receive.retCode, kQtlRcOk);
  EXPECT_EQ(CryptSession::Got(receive), plain);
  EXPECT_EQ(Qtl3StreamOfRef(rx.port)->type, kQtl3TypeCrypt);

  EXPECT_EQ(send.retCode, kQtlRcOk);
  EXPECT_EQ(Qtl3StreamOfRef(tx.port)->type, kQtl3TypeCrypt);
  DWORD sentUnder = 0;
  EXPECT_EQ(Decipher(t.Wire(), &sentUnder), reply);
  EXPECT_EQ(sentUnder, kHandle);
  EXPECT_EQ(t.CryptHandle(tx.port, &handle), 0);
  EXPECT_EQ(handle, kHandle);
  // The level asked for before the decision reached the cipher after it.
  EXPECT_NE(std::find(Toy::calls.begin(), Toy::calls.end(), "setLevel:4"), Toy::calls.end());
  // The probe's receive step ran before the probed bytes were put in.
  const auto created = std::find(Toy::calls.begin(), Toy::calls.end(), "recvCreate");
  ASSERT_NE(created, Toy::calls.end());
  ASSERT_NE(created + 1, Toy::calls.end());
  EXPECT_EQ(*(created + 1), "receive:0");
}

// A Host reads before it writes: its possibly-encrypting send stream has no data when the
// peer's start record arrives, yet it becomes encrypting at once, so that the receive side
// (which the key exchange's cipher makes sync with an encrypting send partner before it
// opens anything) finds one; its first data then goes out under the peer's key.
TEST(Qtl3CryptTest, MayCryptSendSideSwitchesBeforeItHasData) {
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb& tx = t.Alloc(kQtl3TypeMayCrypt, kQtl3DirSend);
  QtlDcb& rx = t.Alloc(kQtl3TypeMayCrypt, kQtl3DirReceive);
  ASSERT_EQ(tx.retCode, kQtlRcOk);
  ASSERT_EQ(rx.retCode, kQtlRcOk);
  const std::vector<BYTE> plain = Pattern(300, 3);
  QtlDcb& receive = t.Receive(rx.port, 300);
  t.Feed(PeerCiphertext(kHandle, plain));
  t.RunUntilDone(receive);
  ASSERT_EQ(receive.retCode, kQtlRcOk);
  EXPECT_EQ(CryptSession::Got(receive), plain);
  t.Run(2);
  EXPECT_EQ(Qtl3StreamOfRef(tx.port)->type, kQtl3TypeCrypt);
  EXPECT_TRUE(t.Wire().empty());
  // Its first data goes out encrypted under the peer's key.
  const std::vector<BYTE> reply = Pattern(200, 4);
  QtlDcb& send = t.Send(tx.port, reply);
  t.RunUntilDone(send);
  EXPECT_EQ(send.retCode, kQtlRcOk);
  DWORD sentUnder = 0;
  EXPECT_EQ(Decipher(t.Wire(), &sentUnder), reply);
  EXPECT_EQ(sentUnder, kHandle);
}

// A peer that does not start an encrypted stream: by default the pair goes on in clear;
// with StreamRequireCrypt set, or with the pair allocated to require it, neither side lets
// a byte through in clear.
TEST(Qtl3CryptTest, MayCryptWithAPlainPeerFallsBackOnlyWhenAllowed) {
  struct Case {
    const char* require;
    bool allocated;
    bool plainAllowed;
  };
  const Case cases[] = {{nullptr, false, true}, {"0", false, true}, {"1", false, false},
                        {nullptr, true, false}, {"0", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.require ? c.require : "default") + (c.allocated ? " allocated" : ""));
    PeerOptions options;
    if (c.require) options.settings = {{kQtl3RequireCryptKey, c.require}};
    CryptSession t(options);
    ASSERT_NE(t.port, nullptr);
    auto alloc = [&](BYTE direction) -> QtlDcb& {
      QtlDcb& a = t.Block(kQtlCmdStreamAlloc, t.port);
      Qtl3SetAllocRequest(&a, kQtl3TypeMayCrypt, direction, 0);
      a.work[kQtl3RequireCryptAt] = c.allocated ? 1 : 0;
      QTL3c(&a);
      t.peer.Service();
      return a;
    };
    QtlDcb& rx = alloc(kQtl3DirReceive);
    QtlDcb& tx = alloc(kQtl3DirSend);
    const std::vector<BYTE> reply = Pattern(120, 2);
    QtlDcb& send = t.Send(tx.port, reply);
    // Starts like a start record; byte 6 departs from it.
    std::vector<BYTE> incoming = {0xFF, 1, 2, 3, 4, 5, 0x00, 7, 8, 9};
    QtlDcb& first = t.Receive(rx.port, 4);
    QtlDcb& rest = t.Receive(rx.port, 6);
    t.Feed(incoming);
    t.RunUntilDone(send);
    t.Run(3);
    if (c.plainAllowed) {
      ASSERT_EQ(first.retCode, kQtlRcOk);
      ASSERT_EQ(rest.retCode, kQtlRcOk);
      std::vector<BYTE> got = CryptSession::Got(first);
      const std::vector<BYTE> more = CryptSession::Got(rest);
      got.insert(got.end(), more.begin(), more.end());
      EXPECT_EQ(got, incoming);
      EXPECT_EQ(Qtl3StreamOfRef(rx.port)->type, kQtl3TypeBasic);
      EXPECT_EQ(send.retCode, kQtlRcOk);
      EXPECT_EQ(t.Wire(), reply);
    } else {
      EXPECT_EQ(first.retCode, kQtl3RcPlainRefused);
      EXPECT_EQ(rest.retCode, kQtl3RcPlainRefused);
      EXPECT_EQ(send.retCode, kQtl3RcPlainRefused);
      EXPECT_TRUE(t.Wire().empty());
    }
  }
}

TEST(Qtl3CryptTest, StartRecordRecognition) {
  const std::vector<BYTE> good = StartRecord(kHandle);
  const BYTE* value = ToyCipher().startValue;
  EXPECT_TRUE(Qtl3CryptStartMatches(good.data(), 32, value));
  for (std::size_t i = 0; i <= 32; ++i) EXPECT_TRUE(Qtl3CryptStartMatches(good.data(), i, value)) << i;
  struct Case {
    std::size_t at;
    BYTE value;
    bool matches;
  };
  const Case cases[] = {
      {0, 0xFE, false}, {3, 0x00, true},  {6, 0x7F, false}, {7, 0x00, false},
      {20, 0x00, false}, {31, 0x00, false},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> b = good;
    b[c.at] = c.value;
    EXPECT_EQ(Qtl3CryptStartMatches(b.data(), 32, value), c.matches) << c.at;
  }
  // A handle below 256 is no key handle.
  const std::vector<BYTE> small = StartRecord(0xFF);
  EXPECT_TRUE(Qtl3CryptStartMatches(small.data(), 11, value));
  EXPECT_FALSE(Qtl3CryptStartMatches(small.data(), 12, value));
}

// ---- the status exchange of a new encrypting send stream ----

// Keeps the CRYPT STATUS block that a stream hands to the session, so the test answers it
// when and as it likes, and reads the trace. Declared before the session: it must outlive
// the engine.
struct StatusCapture {
  static inline QtlDcb* block = nullptr;
  static inline std::string trace;
  QtlCommandHandler previous;
  pgr::base::TraceSink previousSink;
  StatusCapture() {
    block = nullptr;
    trace.clear();
    previous = QtlSetCommandHandler(kQtlCmdCryptStatus, [](QtlDcb* b) { block = b; });
    previousSink = pgr::base::SetTraceSink([](const char* text, std::size_t n) { trace.append(text, n); });
  }
  ~StatusCapture() {
    QtlSetCommandHandler(kQtlCmdCryptStatus, previous);
    pgr::base::SetTraceSink(previousSink);
  }
  // The session completes the request with a record and a code.
  static void Answer(BYTE hasPurpose, BYTE hasSessHash, DWORD sessHandle, BYTE code = 0) {
    BYTE* r = static_cast<BYTE*>(block->data);
    std::memset(r, 0, kQelStatusRecordSize);
    for (std::size_t i = 0; i < kQelStatusPurposeSize; ++i) r[i] = static_cast<BYTE>(0x40 + i);
    r[kQelStatusHasPurpose] = hasPurpose;
    r[kQelStatusHasSessHash] = hasSessHash;
    for (int i = 0; i < 4; ++i) r[kQelStatusSessHandle + i] = static_cast<BYTE>(sessHandle >> (8 * i));
    QtlDcb* b = block;
    block = nullptr;
    QtlCompleteDcb(b, code);
  }
};

bool CipherWasAskedToSend() {
  return std::any_of(Toy::calls.begin(), Toy::calls.end(),
                     [](const std::string& c) { return c == "send" || c == "send:flush"; });
}

// Slot 0 is a send slot again, as it was before it carried the exchange.
void ExpectSlotZeroRestored(const Qtl3Stream* s, WORD length, QtlPort* link) {
  const QtlDcb& b = s->slots[0].block;
  EXPECT_EQ(b.command, kQtlCmdSend);
  EXPECT_EQ(b.length, length);
  EXPECT_EQ(b.postRoutine, &Qtl3SlotPost);
  EXPECT_EQ(b.port, link);
  EXPECT_NE(b.retCode, kQtlRcPending);
  EXPECT_EQ(s->slots[0].inUse, 0);
  EXPECT_EQ(s->busy, 0);
}

TEST(Qtl3CryptTest, StatusExchangeRunsBeforeTheFirstData) {
  StatusCapture capture;
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  Toy::exchange = true;
  QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle);
  ASSERT_EQ(alloc.retCode, kQtlRcOk);
  Qtl3Stream* s = Qtl3StreamOfRef(alloc.port);
  const WORD recordLength = s->slots[0].block.length;
  void* buffer = s->slots[0].block.data;
  const std::vector<BYTE> data = Pattern(1500, 3);
  QtlDcb& send = t.Send(alloc.port, data);
  t.Run(5);

  ASSERT_EQ(capture.block, &s->slots[0].block);
  EXPECT_EQ(capture.block->command, kQtlCmdCryptStatus);
  EXPECT_EQ(capture.block->port, t.port);
  EXPECT_EQ(capture.block->data, buffer);
  EXPECT_EQ(capture.block->length, kQelStatusRecordSize);
  EXPECT_EQ(QtlCryptFlags(capture.block), kQtl3StatusBindingOnly);
  EXPECT_EQ(s->busy, 1);
  EXPECT_EQ(send.retCode, kQtlRcPending);
  EXPECT_TRUE(t.Wire().empty());
  EXPECT_FALSE(CipherWasAskedToSend());

  capture.Answer(1, 0, 0x4D2);
  ExpectSlotZeroRestored(s, recordLength, t.port);
  EXPECT_NE(std::find(Toy::calls.begin(), Toy::calls.end(), "takeStatus:1234"), Toy::calls.end());
  t.RunUntilDone(send);
  EXPECT_EQ(send.retCode, kQtlRcOk);
  DWORD handle = 0;
  EXPECT_EQ(Decipher(t.Wire(), &handle), data);
  EXPECT_EQ(capture.block, nullptr);  // once is enough
}

TEST(Qtl3CryptTest, FailedStatusExchangeFailsTheStreamAndLetsItEnd) {
  struct Case {
    const char* name;
    BYTE hasPurpose;
    BYTE hasSessHash;
    BYTE sessionCode;
    DWORD flags;
    BYTE expected;
    const char* trace;
  };
  const Case cases[] = {
      {"no purpose", 0, 0, 0, kQelFlagDone | kQelFlagTickle, 0xE1, "bad session check state:\r\nhasPurpose: 00"},
      {"session hash", 1, 1, 0, kQelFlagDone | kQelFlagTickle, 0xE1, "hasSessHash: 01"},
      {"status not taken", 1, 0, 0, kQelFlagTickle, 0x62, "rc=62 step=5"},
      {"session refused", 1, 0, 0x21, kQelFlagDone, 0x21, "rc=21 step=4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusCapture capture;
    CryptSession t;
    ASSERT_NE(t.port, nullptr);
    Toy::exchange = true;
    Toy::statusFlags = c.flags;
    QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle);
    Qtl3Stream* s = Qtl3StreamOfRef(alloc.port);
    const WORD recordLength = s->slots[0].block.length;
    QtlDcb& send = t.Send(alloc.port, Pattern(300, 4));
    t.Run(3);
    ASSERT_NE(capture.block, nullptr);
    capture.Answer(c.hasPurpose, c.hasSessHash, 0x777, c.sessionCode);
    ExpectSlotZeroRestored(s, recordLength, t.port);
    EXPECT_EQ(s->hangupCode, c.expected);
    t.RunUntilDone(send);
    EXPECT_EQ(send.retCode, c.expected);
    EXPECT_NE(capture.trace.find(c.trace), std::string::npos);
    EXPECT_TRUE(t.Wire().empty());
    // The stream can still be ended: nothing of it stays at the session.
    QtlDcb& hangup = t.Hangup(alloc.port);
    t.RunUntilDone(hangup);
    EXPECT_NE(hangup.retCode, kQtlRcPending);
    EXPECT_EQ(Qtl3CountStreams(), 0);
  }
}

TEST(Qtl3CryptTest, StatusExchangeRefusedAtOnceRestoresSlotZeroAndFailsTheStream) {
  StatusCapture capture;
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  Toy::exchange = true;
  QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle);
  Qtl3Stream* s = Qtl3StreamOfRef(alloc.port);
  const WORD recordLength = s->slots[0].block.length;
  QtlDcb& send = t.Send(alloc.port, Pattern(100, 5));
  // The session layer refuses every block while it is not open.
  Q3HlpGlobalsLowerStage(kQ3HlpStageQtl2Opening);
  Qtl3TickleService();
  Q3HlpGlobalsSetStage(kQ3HlpStageQtl3Open);
  EXPECT_EQ(capture.block, nullptr);
  EXPECT_NE(capture.trace.find("directfail rc=60"), std::string::npos);
  ExpectSlotZeroRestored(s, recordLength, t.port);
  EXPECT_EQ(s->hangupCode, kQtlRcNotOpen);
  t.RunUntilDone(send);
  EXPECT_EQ(send.retCode, kQtlRcNotOpen);
}

TEST(Qtl3CryptTest, TakenStatusTicklesWhatTheCipherAsksFor) {
  struct Case {
    DWORD flags;
    bool stream;  // else all streams, or none when neither
    bool all;
  };
  const Case cases[] = {{kQelFlagDone, false, false},
                        {kQelFlagDone | kQelFlagTickle, true, false},
                        {kQelFlagDone | kQelFlagTickleAll, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    StatusCapture capture;
    CryptSession t;
    ASSERT_NE(t.port, nullptr);
    Toy::exchange = true;
    Toy::statusFlags = c.flags;
    QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle);
    t.Run(2);
    ASSERT_NE(capture.block, nullptr);
    ASSERT_EQ(Qtl3Ctx()->tickleRequest, 0);
    capture.Answer(1, 0, 0x500);
    const WORD expected = c.all ? kQtl3TickleAll : c.stream ? Qtl3StreamOfRef(alloc.port)->port : 0;
    EXPECT_EQ(Qtl3Ctx()->tickleRequest, expected);
    t.Run(3);
    EXPECT_EQ(capture.block, nullptr);
  }
}

// The crypt type with the stream tickle served in the middle of the allocation, just after
// the type's init has asked for the status exchange: what the timer thread does when it
// runs a tickle at once while the allocating thread is still setting the stream up.
const Qtl3TypeHandler* g_cryptBeforeServedInit = nullptr;
BYTE CryptActionServedInInit(Qtl3Stream* s, BYTE action) {
  const BYTE rc = g_cryptBeforeServedInit->action(s, action);
  if (action == kQtl3ActInit) Qtl3TickleService();
  return rc;
}

// A tickle served while its stream was still being set up passed the stream over; the
// status exchange it asked for must still go out once the stream is ready, or the stream
// waits for ever with its data held back.
TEST(Qtl3CryptTest, TickleServedBeforeTheAllocationEndsStillStartsTheExchange) {
  StatusCapture capture;
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  Toy::exchange = true;
  g_cryptBeforeServedInit = Qtl3SetTypeHandler(kQtl3TypeCrypt, nullptr);
  ASSERT_NE(g_cryptBeforeServedInit, nullptr);
  static Qtl3TypeHandler served;
  served = *g_cryptBeforeServedInit;
  served.action = CryptActionServedInInit;
  Qtl3SetTypeHandler(kQtl3TypeCrypt, &served);
  QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle);
  Qtl3SetTypeHandler(kQtl3TypeCrypt, g_cryptBeforeServedInit);
  ASSERT_EQ(alloc.retCode, kQtlRcOk);
  t.Run(3);
  ASSERT_NE(capture.block, nullptr) << "the status exchange was never asked for";
  capture.Answer(1, 0, 0x500);
  const std::vector<BYTE> data = Pattern(700, 3);
  QtlDcb& send = t.Send(alloc.port, data);
  t.RunUntilDone(send);
  EXPECT_EQ(send.retCode, kQtlRcOk);
}

// The receive stream takes its partner's lock and its own in table order, whichever of the
// two came first.
TEST(Qtl3CryptTest, ReceiveStreamSyncsWithASendPartnerEarlierInTheTable) {
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  Toy::waitMatch = true;
  QtlDcb& tx = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle);
  QtlDcb& rx = t.Alloc(kQtl3TypeCrypt, kQtl3DirReceive);
  ASSERT_EQ(tx.retCode, kQtlRcOk);
  ASSERT_EQ(rx.retCode, kQtlRcOk);
  ASSERT_LT(Qtl3StreamOfRef(tx.port), Qtl3StreamOfRef(rx.port));
  const std::vector<BYTE> plain = Pattern(150, 6);
  QtlDcb& receive = t.Receive(rx.port, 150);
  t.Feed(PeerCiphertext(kHandle, plain));
  t.Run(3);
  EXPECT_NE(std::find(Toy::calls.begin(), Toy::calls.end(), "sync:send"), Toy::calls.end());
  ASSERT_EQ(receive.retCode, kQtlRcOk);
  EXPECT_EQ(CryptSession::Got(receive), plain);
}


// The session goes down while the stream's status request is still out: the stream waits
// for the request to come back and then ends, with its blocks hung up.
TEST(Qtl3CryptTest, SessionLostDuringTheStatusExchangeEndsTheStreamOnceTheRequestIsBack) {
  StatusCapture capture;
  CryptSession t;
  ASSERT_NE(t.port, nullptr);
  Toy::exchange = true;
  QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, kHandle);
  QtlDcb& send = t.Send(alloc.port, Pattern(200, 7));
  t.Run(2);
  ASSERT_NE(capture.block, nullptr);
  t.peer.Inject(t.peer.HangUp(kFarPort, t.enginePort));
  t.Run(5);
  // Slot 0's buffer is still the session's: the stream must not be gone yet.
  EXPECT_EQ(Qtl3CountStreams(), 1);
  EXPECT_EQ(send.retCode, kQtlRcPending);
  capture.Answer(1, 0, 0x600, kQtlRcHungUp);
  t.Run(5);
  EXPECT_EQ(send.retCode, kQtlRcHungUp);
  EXPECT_EQ(Qtl3CountStreams(), 0);
  EXPECT_FALSE(CipherWasAskedToSend());
}

}  // namespace
