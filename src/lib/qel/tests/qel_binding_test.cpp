// The call binding tracker: what a connection's plain start binds it to (a purpose, the
// peer's key handle, or a transcript hash both ends compute alike), the answers the
// transport acts on, and that the state and its message buffer never outlive the port.
// First on bare port records, then through the real transport driven by a scripted far
// station with the key exchange's hooks table filled by these routines.

#include "lib/base/InteropConstants.h"
#include "lib/qel/qel_binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/os_heap.h"
#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_keymat.h"
#include "lib/qel/qel_stream.h"
#include "lib/qel/tests/qel_test_support.h"
#include "lib/qtl/qel_hooks.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_dcb.h"
#include "scripted_peer.h"

namespace {

using qel_test::Bytes;
using pgr_test_peer::ScriptedPeer;

// ---- wire forms and a watch on the run-time heap ------------------------------------------

Bytes DispatchRecord(BYTE type, WORD version, const char* name, bool withZero = false) {
  Bytes r(kQelDispatchRecordBytes, 0);
  r[0] = type;
  r[1] = static_cast<BYTE>(version);
  r[2] = static_cast<BYTE>(version >> 8);
  std::memcpy(r.data() + 3, name, std::min<std::size_t>(std::strlen(name), 32));
  if (withZero) r.push_back(0);
  return r;
}

Bytes Hello(DWORD handle) {
  Bytes h(kQelHelloMinBytes, 0);
  h[4] = 0x00, h[5] = 0x00, h[6] = 0xFF, h[7] = 0xFF;
  for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<BYTE>(handle >> (8 * i));
  std::memcpy(h.data() + 12, kQelStreamStartValue, kQelStartValueSize);
  return h;
}

QtlName Specific(const char* text) {
  QtlName name;
  name.b[0] = 16;
  std::memcpy(name.b + 1, text, std::min<std::size_t>(std::strlen(text), 31));
  return name;
}

// Counts the live blocks of the run-time kind the tracker allocates from, and can refuse
// the message buffer's size, so that a shortage and every leak show.
class HeapWatch {
 public:
  HeapWatch() {
    OsHeapFree(OsHeapAlloc1(1));  // the run-time kinds register on first use
    current_ = this;
    Register(Alloc, Free);
  }
  ~HeapWatch() {
    Register(OsHeapRtAlloc, OsHeapRtFree);
    current_ = nullptr;
  }
  std::size_t live() {
    std::lock_guard<std::mutex> hold(mutex_);
    return live_.size();
  }
  bool failBuffers = false;

 private:
  // A filled slot takes new operations only once it has been emptied.
  static void Register(OsHeapAllocOp alloc, OsHeapFreeOp free) {
    OsHeapRegisterKind(1, 0x0001, nullptr, nullptr, nullptr, nullptr);
    OsHeapRegisterKind(1, 0x0001, alloc, free, OsHeapRtResize, OsHeapRtSize);
  }
  // Blocks of the tracker's two sizes (the heap adds its alignment to each); others that
  // the transport or a background thread takes meanwhile are not counted.
  static bool Ours(std::size_t size) {
    return (size >= kQelQ2StateBytes && size <= kQelQ2StateBytes + 80) ||
           (size >= kQelQ2MessageBufferBytes && size <= kQelQ2MessageBufferBytes + 80);
  }
  static void* Alloc(std::uint8_t kind, std::size_t size) {
    const bool buffer = size >= kQelQ2MessageBufferBytes && size <= kQelQ2MessageBufferBytes + 80;
    if (current_->failBuffers && buffer) return nullptr;
    void* p = OsHeapRtAlloc(kind, size);
    if (p && Ours(size)) {
      std::lock_guard<std::mutex> hold(current_->mutex_);
      current_->live_[p] = size;
    }
    return p;
  }
  static bool Free(std::uint8_t kind, void* p) {
    {
      std::lock_guard<std::mutex> hold(current_->mutex_);
      current_->live_.erase(p);
    }
    return OsHeapRtFree(kind, p);
  }
  static inline HeapWatch* current_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<void*, std::size_t> live_;
};

// ---- one connection end on a bare port record -------------------------------------------

struct End {
  QtlPort port{};
  ~End() { QelQ2BindingFree(port.kxBinding); }
  void Note(BYTE command, const QtlName& name = {}, const QtlName& called = {}) {
    QtlDcb block{};
    block.command = command;
    std::memcpy(block.name, name.b, 32);
    std::memcpy(block.remoteName, called.b, 32);
    QelQ2NoteResult(&port, &block);
  }
  // As the transport does: only a watching binding sees the record.
  BYTE Pass(bool received, Bytes data) {
    if (!(port.kxBinding[0] & 0x80)) return 0;
    QtlDcb block{};
    block.command = received ? kQtlCmdReceive : kQtlCmdSend;
    block.port = &port;
    block.data = data.data();
    block.length = static_cast<WORD>(data.size());
    return QelQ2Q2Observe(&block);
  }
  QelQ2Q2State* state() const { return QelQ2StateOf(&port); }
  int value() const { return QelQ2StateValue(state()); }
  BYTE Info(Bytes* record) {
    record->assign(kQelQ2InfoBytes, 0xEE);
    return QelQ2Q2Info(&port, record->data(), kQelQ2InfoBytes);
  }
};

enum class Opening { ByName, Specific };
struct CallPacket {
  bool fromCaller;
  Bytes bytes;
};

// Both ends of one call: the caller's CALL and the listener's LISTEN, then each packet
// sent by one end and received by the other. Returns the first non-zero hook answer.
struct Call {
  End caller, listener;
  explicit Call(Opening opening) {
    if (opening == Opening::Specific) {
      caller.Note(kQtlCmdCall, pgr_test_peer::TextName("ME"), Specific("svc"));
      listener.Note(kQtlCmdListenSpecific, Specific("svc"));
    } else {
      caller.Note(kQtlCmdCall, pgr_test_peer::TextName("ME"), pgr_test_peer::TextName("FAR"));
      listener.Note(kQtlCmdListen);
    }
  }
  BYTE Run(const std::vector<CallPacket>& packets) {
    for (const CallPacket& p : packets) {
      End& from = p.fromCaller ? caller : listener;
      End& to = p.fromCaller ? listener : caller;
      if (BYTE code = from.Pass(false, p.bytes)) return code;
      if (BYTE code = to.Pass(true, p.bytes)) return code;
    }
    return 0;
  }
};

class QelBindingTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(heap_.live(), liveAtStart_) << "the tracker left blocks behind"; }
  HeapWatch heap_;
  std::size_t liveAtStart_ = heap_.live();
};

// ---- opening a call ----------------------------------------------------------------------

TEST_F(QelBindingTest, OpeningCommandSetsTheWatchingStateAndItsName) {
  struct Case {
    const char* what;
    BYTE command;
    QtlName name, called;
    BYTE stateByte;
    bool nameKept;
  };
  const QtlName text = pgr_test_peer::TextName("FAR");
  const Case cases[] = {
      {"listen", kQtlCmdListen, {}, {}, 0xF8, false},
      {"call by name", kQtlCmdCall, text, text, 0xF9, false},
      {"listen specific", kQtlCmdListenSpecific, Specific("svc"), {}, 0xFA, true},
      {"call to a specific name", kQtlCmdCall, text, Specific("svc"), 0xFB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    End end;
    end.Note(c.command, c.name, c.called);
    ASSERT_NE(end.state(), nullptr);
    EXPECT_EQ(end.state()->b[0], c.stateByte);
    EXPECT_EQ(end.port.kxBinding[0], c.stateByte);  // bit 7: the transport passes records
    const QtlName none;
    const QtlName& kept = !c.nameKept ? none : c.command == kQtlCmdCall ? c.called : c.name;
    EXPECT_EQ(qel_test::Hex(end.state()->b + 32, 32), qel_test::Hex(kept.b, 32));
  }
}

TEST_F(QelBindingTest, HangupAndOtherCommandsLeaveNothingWatching) {
  End end;
  end.Note(kQtlCmdListen);
  end.Note(kQtlCmdSend);  // not an opening command: ignored
  EXPECT_EQ(end.value(), kQelQ2Opened);
  // A HANGUP in the middle of collecting drops the message buffer too.
  end.Pass(true, DispatchRecord(1, 2, "svc"));
  end.Pass(false, DispatchRecord(1, 2, "svc"));
  ASSERT_EQ(end.value(), kQelQ2Collecting);
  end.Note(kQtlCmdHangup);
  EXPECT_EQ(end.state(), nullptr);
  EXPECT_EQ(end.port.kxBinding[0], 0);
  Bytes info;
  EXPECT_EQ(end.Info(&info), kQelBindingNoConnection);
  // The port can be opened again.
  end.Note(kQtlCmdCall, pgr_test_peer::TextName("ME"), Specific("x"));
  EXPECT_EQ(end.value(), kQelQ2Opened);
}

// ---- the transcript hash ----------------------------------------------------------------

const Bytes kCallerRecord = DispatchRecord(3, 5, "remote desktop");
const Bytes kListenerRecord = DispatchRecord(3, 4, "remote desktop");

std::vector<CallPacket> DispatchFlow(const Bytes& up, const Bytes& down) {
  return {{true, kCallerRecord}, {false, kListenerRecord}, {true, up}, {false, down}};
}

// The plain start as both ends must have hashed it, built here from the wire forms.
Bytes ExpectedHash(const Bytes& up, const Bytes& down) {
  Bytes front(kQelQ2MessageBufferBytes, 0);
  QelPurposeDispatch(front.data(), 3, 5, nullptr);
  std::memcpy(front.data() + 32, kCallerRecord.data() + 3, 32);
  std::memcpy(front.data() + 93, kListenerRecord.data(), 35);
  std::memcpy(front.data() + 128, up.data(), std::min<std::size_t>(up.size(), 20000));
  std::memcpy(front.data() + 20128, down.data(), std::min<std::size_t>(down.size(), 20000));
  Bytes material(64 + kQelKeySlack, 0);
  material[0] = 4;
  QelHash(&QelTigerAlg, material.data() + 1, front.data(), 40128);
  QelFitKeyMaterial(&QelTigerAlg, material.data(), 25, 64);
  material.resize(64);
  material[0] = 0;
  return material;
}

Bytes HashOf(End& end) {
  Bytes info;
  EXPECT_EQ(end.Info(&info), 0);
  EXPECT_EQ(info[kQelQ2InfoHasHashAt], 1);
  EXPECT_EQ(info[kQelQ2InfoHasPurposeAt], 0);
  EXPECT_EQ(info[kQelQ2InfoAlgChoiceAt], 0);
  return Bytes(info.begin(), info.begin() + 64);
}

TEST_F(QelBindingTest, BothEndsHashTheSamePlainStart) {
  struct Case {
    const char* what;
    Opening opening;
    std::vector<CallPacket> packets;
  };
  const Bytes up = qel_test::RandomBytes(700, 1), down = qel_test::RandomBytes(900, 2);
  const Case cases[] = {
      {"dispatch records below version 6", Opening::ByName, DispatchFlow(up, down)},
      {"specific, caller speaks first", Opening::Specific, {{true, up}, {false, down}}},
      {"specific, listener speaks first", Opening::Specific, {{false, down}, {true, up}}},
      {"later messages do not count", Opening::Specific, {{true, up}, {true, down}, {false, down}, {true, down}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call call(c.opening);
    ASSERT_EQ(call.Run(c.packets), 0);
    ASSERT_EQ(call.caller.value(), kQelQ2HashReady);
    ASSERT_EQ(call.listener.value(), kQelQ2HashReady);
    EXPECT_EQ(call.caller.state()->b[0] & kQelQ2FlagCaller, kQelQ2FlagCaller);
    EXPECT_EQ(call.listener.state()->b[0] & kQelQ2FlagCaller, 0);
    EXPECT_EQ(call.caller.port.kxBinding[0] & 0x80, 0);  // no more records pass
    const Bytes a = HashOf(call.caller), b = HashOf(call.listener);
    EXPECT_EQ(qel_test::Hex(a), qel_test::Hex(b));
    Bytes info;
    call.caller.Info(&info);
    EXPECT_EQ(info[kQelQ2InfoSessCallerAt], 1);
    EXPECT_EQ(info[kQelQ2InfoLoginCallerAt], 1);
  }
}

TEST_F(QelBindingTest, HashCoversRecordsAndFirstMessagesInTheirPlaces) {
  const Bytes up = qel_test::RandomBytes(30000, 3), down = qel_test::RandomBytes(20, 4);
  Call call(Opening::ByName);
  ASSERT_EQ(call.Run(DispatchFlow(up, down)), 0);
  EXPECT_EQ(qel_test::Hex(HashOf(call.listener)), qel_test::Hex(ExpectedHash(up, down)));

  // Every part of the start moves the hash, except what lies past a slot's 20000 bytes.
  struct Change {
    const char* what;
    std::size_t packet, at;
    bool moves;
  };
  const Change changes[] = {
      {"caller's record", 0, 10, true},
      {"listener's record", 1, 2, true},
      {"caller's message", 2, 19999, true},
      {"listener's message", 3, 0, true},
      {"caller's message past 20000 bytes", 2, 25000, false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::vector<CallPacket> flow = DispatchFlow(up, down);
    flow[c.packet].bytes[c.at] ^= 0x01;
    Call other(Opening::ByName);
    ASSERT_EQ(other.Run(flow), 0);
    EXPECT_EQ(HashOf(other.caller) != HashOf(call.caller), c.moves);
  }
}

// ---- hello packets and the peer's key handle ---------------------------------------------

TEST_F(QelBindingTest, HelloNamesThePeersKeyHandle) {
  struct Case {
    const char* what;
    Opening opening;
    std::vector<CallPacket> packets;
    DWORD callerLearns, listenerLearns;
    WORD purposeVersion;
  };
  const Bytes v6 = DispatchRecord(6, 6, "files"), v7 = DispatchRecord(6, 7, "files");
  const Case cases[] = {
      {"dispatch records of version 6", Opening::ByName,
       {{true, v6}, {false, v7}, {true, Hello(0x1111)}, {false, Hello(0x2222)}}, 0x2222, 0x1111, 6},
      {"listener's hello first", Opening::ByName,
       {{true, v7}, {false, v6}, {false, Hello(0x2222)}, {true, Hello(0x1111)}}, 0x2222, 0x1111, 7},
      {"specific call", Opening::Specific, {{true, Hello(0xABCD00)}, {false, Hello(0x300)}}, 0x300, 0xABCD00, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call call(c.opening);
    ASSERT_EQ(call.Run(c.packets), 0);
    for (auto [end, handle] : {std::pair{&call.caller, c.callerLearns}, std::pair{&call.listener, c.listenerLearns}}) {
      EXPECT_EQ(end->value(), kQelQ2PeerHandle);
      Bytes info;
      EXPECT_EQ(end->Info(&info), kQtlRcPending);
      EXPECT_EQ(KxLoadLe32(info.data() + kQelQ2InfoHandleAt), handle);
      EXPECT_EQ(info[kQelQ2InfoHasPurposeAt], 1);
      BYTE purpose[64];
      if (c.opening == Opening::Specific)
        QelPurposeSpecific(purpose, nullptr), std::memcpy(purpose + 32, Specific("svc").b, 32);
      else
        QelPurposeDispatch(purpose, 6, c.purposeVersion, "files");
      EXPECT_EQ(qel_test::Hex(info.data(), 64), qel_test::Hex(purpose, 64));
    }
  }
}

TEST_F(QelBindingTest, MissingHelloIsRefusedUntilOneComes) {
  Call call(Opening::ByName);
  ASSERT_EQ(call.Run({{true, DispatchRecord(6, 6, "f")}, {false, DispatchRecord(6, 6, "f")}}), 0);
  ASSERT_EQ(call.caller.value(), kQelQ2WaitHello);
  // Where a hello is due, any other record is refused and the wait goes on.
  EXPECT_EQ(call.caller.Pass(false, Bytes(40, 1)), kQelRecordNoHello);
  Bytes lowHandle = Hello(0x55);  // bytes 9..11 zero: no hello
  EXPECT_EQ(call.caller.Pass(false, lowHandle), kQelRecordNoHello);
  Bytes otherMark = Hello(0x1234);
  otherMark[0] = 0x7F;  // neither a hello's zero nor the start record's mark
  EXPECT_EQ(call.caller.Pass(false, otherMark), kQelRecordNoHello);
  EXPECT_EQ(call.caller.Pass(false, Hello(0x1234)), 0);
  EXPECT_EQ(call.caller.value(), kQelQ2HelloSent);
  EXPECT_EQ(call.caller.Pass(false, Bytes(40, 1)), 0);  // own records pass once the hello is out
  EXPECT_EQ(call.caller.Pass(true, Bytes(40, 1)), kQelRecordNoHello);
  Bytes info;
  EXPECT_EQ(call.caller.Info(&info), 0);  // no handle yet, nothing final either
  EXPECT_EQ(call.caller.Pass(true, Hello(0x4321)), 0);
  EXPECT_EQ(call.caller.Info(&info), kQtlRcPending);
  EXPECT_EQ(KxLoadLe32(info.data() + kQelQ2InfoHandleAt), 0x4321u);
}

// A Guest sends no hello of its own: its encrypting stream's start record, the same fields
// under the start mark, names its key handle, and the far end's start record names its own.
TEST_F(QelBindingTest, AStreamsStartRecordServesAsTheHello) {
  Call call(Opening::ByName);
  ASSERT_EQ(call.Run({{true, DispatchRecord(1, 6, "")}, {false, DispatchRecord(1, 6, "")}}), 0);
  ASSERT_EQ(call.caller.value(), kQelQ2WaitHello);
  Bytes start = Hello(0x2345);
  start[0] = pgr::interop::kStartRecordMark;
  EXPECT_EQ(call.caller.Pass(false, start), 0);
  EXPECT_EQ(call.caller.value(), kQelQ2HelloSent);
  Bytes farStart = Hello(0x6789);
  farStart[0] = pgr::interop::kStartRecordMark;
  EXPECT_EQ(call.caller.Pass(true, farStart), 0);
  Bytes info;
  EXPECT_EQ(call.caller.Info(&info), kQtlRcPending);
  EXPECT_EQ(KxLoadLe32(info.data() + kQelQ2InfoHandleAt), 0x6789u);
}

// ---- starts that bind nothing ----------------------------------------------------------------

TEST_F(QelBindingTest, UnexpectedStartLeavesTheCallUnbound) {
  struct Case {
    const char* what;
    std::vector<CallPacket> packets;
  };
  const Case cases[] = {
      {"36-byte record whose last byte is not 0", {{true, [] { Bytes r = DispatchRecord(1, 1, "a", true); r[35] = 1; return r; }()}}},
      {"listener speaks first", {{false, DispatchRecord(1, 1, "a")}}},
      {"caller's first record is no dispatch record", {{true, Bytes(100, 7)}}},
      {"listener answers with no dispatch record", {{true, DispatchRecord(1, 1, "a")}, {false, Bytes(34, 7)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call call(Opening::ByName);
    ASSERT_EQ(call.Run(c.packets), 0);  // the call itself goes on
    for (End* end : {&call.caller, &call.listener}) {
      EXPECT_EQ(end->value(), kQelQ2NothingToBind);
      EXPECT_EQ(end->port.kxBinding[0] & 0x80, 0);
      Bytes info;
      EXPECT_EQ(end->Info(&info), 0);
      EXPECT_EQ(info[kQelQ2InfoHasPurposeAt], 0);
    }
    EXPECT_EQ(call.caller.state()->b[0] & 3, kQelQ2FlagCaller);  // flags survive
  }
  // A 36-byte record ending in 0 is a dispatch record.
  Call call(Opening::ByName);
  ASSERT_EQ(call.Run({{true, DispatchRecord(1, 1, "a", true)}}), 0);
  EXPECT_EQ(call.listener.value(), kQelQ2DispatchSeen);
}

TEST_F(QelBindingTest, NoMemoryForTheMessagesEndsTheWatch) {
  heap_.failBuffers = true;
  Call call(Opening::Specific);
  EXPECT_EQ(call.caller.Pass(false, Bytes(50, 1)), kQelRecordNoMemory);
  EXPECT_EQ(call.caller.value(), kQelQ2NothingToBind);
  EXPECT_EQ(call.listener.Pass(true, DispatchRecord(1, 1, "a")), kQelRecordNoMemory);
}

// ---- purpose records and the information record --------------------------------------------

TEST_F(QelBindingTest, PurposeOnlyFromStatesThatNameAService) {
  struct Case {
    const char* what;
    std::function<void(Call&)> drive;
    bool listenerHasPurpose;
    bool specific;
  };
  const Case cases[] = {
      {"after LISTEN", [](Call&) {}, false, false},
      {"after LISTEN SPECIFIC", [](Call&) {}, true, true},
      {"caller's record seen", [](Call& c) { c.Run({{true, kCallerRecord}}); }, true, false},
      {"collecting", [](Call& c) { c.Run({{true, kCallerRecord}, {false, kListenerRecord}}); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call call(c.specific ? Opening::Specific : Opening::ByName);
    c.drive(call);
    BYTE purpose[64] = {};
    ASSERT_EQ(QelBuildPurpose(call.listener.state(), purpose), c.listenerHasPurpose);
    if (!c.listenerHasPurpose) continue;
    BYTE want[64];
    if (c.specific) {
      QelPurposeSpecific(want, nullptr);
      std::memcpy(want + 32, Specific("svc").b, 32);
    } else {
      QelPurposeDispatch(want, 3, 5, "remote desktop");
    }
    EXPECT_EQ(qel_test::Hex(purpose, 64), qel_test::Hex(want, 64));
  }
}

TEST_F(QelBindingTest, StatusCodesOfTheInformationRecord) {
  struct Case {
    const char* what;
    signed char state;  // -128: leave as opened
    DWORD handle;
    bool noPort, noRecord;
    WORD size;
    BYTE code;
  };
  const Case cases[] = {
      {"no record", -128, 0, false, true, 128, kQelBindingNoRecord},
      {"short record", -128, 0, false, false, 127, kQelBindingShortRecord},
      {"no port", -128, 0, true, false, 128, kQelBindingNoConnection},
      {"idle", 0, 0, false, false, 128, kQelBindingNoConnection},
      {"nothing to bind", 12, 0, false, false, 128, 0},
      {"opened", -128, 0, false, false, 128, 0},
      {"peer handle", 16, 0x12345678, false, false, 128, kQtlRcPending},
      {"waiting, handle known", -24, 0x400, false, false, 128, kQtlRcPending},
      {"waiting, no handle", -20, 0, false, false, 128, 0},
      {"handle state without a handle", 16, 0, false, false, 128, kQelBindingNoUse},
      {"handle below 256", -20, 200, false, false, 128, kQelBindingNoUse},
      {"unknown state", 40, 0, false, false, 128, kQelBindingNoUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    End end;
    end.Note(kQtlCmdListen);
    if (c.state != -128) {
      end.state()->b[0] = static_cast<BYTE>(c.state);
      for (int i = 0; i < 4; ++i) end.state()->b[4 + i] = static_cast<BYTE>(c.handle >> (8 * i));
    }
    Bytes record(200, 0xEE);
    const BYTE code = QelQ2Q2Info(c.noPort ? nullptr : &end.port, c.noRecord ? nullptr : record.data(), c.size);
    EXPECT_EQ(code, c.code);
    if (c.noRecord || c.size < 128) {
      EXPECT_EQ(record[0], 0xEE);  // a short record is not touched
      continue;
    }
    EXPECT_EQ(record[128], 0xEE);
    EXPECT_EQ(KxLoadLe32(record.data() + kQelQ2InfoHandleAt),
              code == kQtlRcPending ? c.handle : 0u);
  }
}

TEST_F(QelBindingTest, DumpShowsEachFormOfTheState) {
  const auto previous = qel_test::StartTraceCapture();
  QelQ2Q2Dump(nullptr);
  Call call(Opening::ByName);
  call.Run({{true, kCallerRecord}});
  QelQ2Q2Dump(call.listener.state());
  call.Run({{false, kListenerRecord}, {true, Bytes(5, 1)}});
  QelQ2Q2Dump(call.listener.state());
  call.Run({{false, Bytes(5, 2)}});
  QelQ2Q2Dump(call.listener.state());
  pgr::base::SetTraceSink(previous);
  const std::string trace = qel_test::Trace();
  EXPECT_NE(trace.find("\r\nQ2Q2 State is NULL!\r\n"), std::string::npos);
  EXPECT_NE(trace.find("\r\nQ2Q2 state      F4\r\nQEL2 handle     00000000\r\nDispatch type   03\r\n"
                       "Dispatch version 0005\r\nDispatch/specific name:\r\n"),
            std::string::npos);
  EXPECT_NE(trace.find("\r\nQ2Q2 state      F0\r\nHasMsg          {1, 0}\r\nSaved messages:\r\n"), std::string::npos);
  EXPECT_NE(trace.find("\r\nQ2Q2 state      04\r\nNon-Crypt hash:\r\n"), std::string::npos);
}

// ---- through the transport -------------------------------------------------------------------

constexpr BYTE kPeerPort = 7;

class QelBindingTransportTest : public QelBindingTest {
 protected:
  QelBindingTransportTest() {
    QelKeyExchangeHooks hooks;
    QelBindingFillHooks(&hooks);
    QelSetKeyExchangeHooks(&hooks);
  }
  ~QelBindingTransportTest() override { QelSetKeyExchangeHooks(nullptr); }
  // The engine's close gives back what the transport holds before the heap is counted.
  void TearDown() override {
    peer_.reset();
    QelBindingTest::TearDown();
  }

  void Connect(bool engineCalls) {
    port_ = peer_->Connect(engineCalls, kPeerPort);
    ASSERT_NE(port_, nullptr);
    enginePort_ = static_cast<BYTE>(port_->number);
  }
  // The engine sends a record; the far station acknowledges what arrived.
  BYTE Send(const Bytes& data) {
    sends_.emplace_back(data);
    QtlDcb& block = blocks_.emplace_back(pgr_test_peer::MakeBlock(kQtlCmdSend));
    block.port = port_;
    block.data = sends_.back().data();
    block.length = static_cast<WORD>(data.size());
    peer_->Submit(&block);
    for (const pgr_test_peer::WirePacket& w : peer_->TakeSent())
      if (w.isData() && (w.header.flags & kQtlFlagLast)) peer_->Inject(peer_->Ack(kPeerPort, enginePort_, w.header.byte7));
    return block.retCode;
  }
  // The far station sends a record into a posted RECEIVE.
  BYTE Receive(const Bytes& data, Bytes* got = nullptr) {
    Bytes& buffer = sends_.emplace_back(Bytes(4000));
    QtlDcb& block = blocks_.emplace_back(pgr_test_peer::MakeBlock(kQtlCmdReceive));
    block.port = port_;
    block.data = buffer.data();
    block.length = static_cast<WORD>(buffer.size());
    peer_->Submit(&block);
    peer_->Inject(peer_->Data(kPeerPort, enginePort_, peerSeq_++, 0, data.data(), static_cast<WORD>(data.size()), true));
    peer_->TakeSent();
    if (got) got->assign(buffer.begin(), buffer.begin() + block.length);
    return block.retCode;
  }

  std::deque<Bytes> sends_;
  std::deque<QtlDcb> blocks_;  // outlive the peer: its close completes what it still holds
  std::unique_ptr<ScriptedPeer> peer_ = std::make_unique<ScriptedPeer>();
  QtlPort* port_ = nullptr;
  BYTE enginePort_ = 0;
  BYTE peerSeq_ = 0;
};

TEST_F(QelBindingTransportTest, ListenersHashOverTheLineMatchesTheCallersEnd) {
  Connect(false);
  ASSERT_EQ(QelQ2StateValue(QelQ2StateOf(port_)), kQelQ2Opened);
  const Bytes up = qel_test::RandomBytes(1000, 5), down = qel_test::RandomBytes(1200, 6);
  ASSERT_EQ(Receive(kCallerRecord), 0);
  ASSERT_EQ(Send(kListenerRecord), 0);
  ASSERT_EQ(QelQ2StateValue(QelQ2StateOf(port_)), kQelQ2Collecting);
  Bytes got;
  ASSERT_EQ(Receive(up, &got), 0);
  EXPECT_EQ(got, up);  // the tracker only watches: the record arrives as it was sent
  ASSERT_EQ(Send(down), 0);

  // The transport's CRYPT STATUS for the session's binding carries the hash.
  Bytes status(kQelStatusSize, 0xEE);
  QtlDcb& crypt = blocks_.emplace_back(pgr_test_peer::MakeBlock(kQtlCmdCryptStatus));
  QtlSetCryptRequest(&crypt, 2, 0);
  crypt.port = port_;
  crypt.data = status.data();
  crypt.length = kQelStatusSize;
  peer_->Submit(&crypt);
  ASSERT_EQ(crypt.retCode, 0);
  EXPECT_EQ(status[kQelQ2InfoHasHashAt], 1);
  EXPECT_EQ(status[kQelQ2InfoSessCallerAt], 0);

  // The far end, had it run this tracker, reaches the same 64 bytes.
  Call far(Opening::ByName);
  ASSERT_EQ(far.Run(DispatchFlow(up, down)), 0);
  EXPECT_EQ(qel_test::Hex(status.data(), 64), qel_test::Hex(HashOf(far.caller)));
}

TEST_F(QelBindingTransportTest, CallersHelloExchangeGivesThePeersHandle) {
  Connect(true);
  ASSERT_EQ(QelQ2StateValue(QelQ2StateOf(port_)), kQelQ2Opened);
  ASSERT_EQ(Send(DispatchRecord(6, 9, "files")), 0);
  ASSERT_EQ(Receive(DispatchRecord(6, 8, "files")), 0);
  ASSERT_EQ(Send(Hello(0x7001)), 0);
  EXPECT_EQ(Receive(Bytes(64, 3)), kQelRecordNoHello);  // the RECEIVE completes with the refusal
  ASSERT_EQ(Receive(Hello(0x00C0FFEE)), 0);
  EXPECT_EQ(port_->kxBinding[0] & 0x80, 0);
  // Later records no longer pass the tracker.
  EXPECT_EQ(Receive(Bytes(64, 3)), 0);

  Bytes status(kQelStatusSize, 0xEE);
  EXPECT_EQ(QelQ2BindingStatus(port_, status.data(), kQelStatusSize), kQelBindingHandleReady);
  EXPECT_EQ(KxLoadLe32(status.data() + kQelStatusHandleOffset), 0x00C0FFEEu);
  EXPECT_EQ(status[kQelQ2InfoSessCallerAt], 1);
  EXPECT_EQ(QelQ2BindingStatus(port_, status.data(), 100), kQelBindingShortRecord);
  EXPECT_EQ(QelQ2BindingStatus(port_, nullptr, kQelStatusSize), kQelBindingNoRecord);
}

// What the transport does with each answer of the record hook.
TEST_F(QelBindingTransportTest, RecordHookAnswersDecideTheBlocksFate) {
  struct Case {
    BYTE answer;
    bool send;
    BYTE completes;  // the block's code; 0 also means the record went its way
  };
  const Case cases[] = {
      {0, true, 0},    {255, true, 0},    {kQelRecordNoHello, true, kQelRecordNoHello},    {kQelRecordNoMemory, true, kQelRecordNoMemory},
      {0, false, 0},   {255, false, 0},   {kQelRecordNoHello, false, kQelRecordNoHello},   {kQelRecordNoMemory, false, kQelRecordNoMemory},
  };
  static BYTE forced = 0;
  QelKeyExchangeHooks hooks;
  QelBindingFillHooks(&hooks);
  hooks.recordHook = [](QtlDcb* block) -> BYTE {
    QelQ2Q2Observe(block);
    return forced;
  };
  QelSetKeyExchangeHooks(&hooks);
  Connect(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "answer " << int{c.answer} << (c.send ? " send" : " receive"));
    QelQ2StateOf(port_)->b[0] = port_->kxBinding[0] = 0xF9;  // watching
    forced = c.answer;
    const Bytes record = qel_test::RandomBytes(120, c.answer);
    if (c.send) {
      sends_.emplace_back(record);
      QtlDcb& block = blocks_.emplace_back(pgr_test_peer::MakeBlock(kQtlCmdSend));
      block.port = port_;
      block.data = sends_.back().data();
      block.length = static_cast<WORD>(record.size());
      peer_->Submit(&block);
      bool onLine = false;
      for (const pgr_test_peer::WirePacket& w : peer_->TakeSent()) {
        if (!w.isData()) continue;
        onLine = w.payload == record;
        peer_->Inject(peer_->Ack(kPeerPort, enginePort_, w.header.byte7));
      }
      EXPECT_EQ(block.retCode, c.completes);
      EXPECT_EQ(onLine, c.completes == 0);
    } else {
      Bytes got;
      EXPECT_EQ(Receive(record, &got), c.completes);
      if (c.completes == 0) {
        EXPECT_EQ(got, record);
      }
    }
  }
}

TEST_F(QelBindingTransportTest, PortResetReleasesTheStateAndItsMessages) {
  struct Case {
    const char* what;
    bool engineHangsUp;
  };
  for (const Case& c : {Case{"far station hangs up", false}, Case{"engine hangs up", true}}) {
    SCOPED_TRACE(c.what);
    peer_.reset();
    peer_ = std::make_unique<ScriptedPeer>();
    peerSeq_ = 0;
    Connect(false);
    ASSERT_EQ(Receive(kCallerRecord), 0);
    ASSERT_EQ(Send(kListenerRecord), 0);
    ASSERT_EQ(QelQ2StateValue(QelQ2StateOf(port_)), kQelQ2Collecting);
    if (c.engineHangsUp) {
      QtlDcb& hangup = blocks_.emplace_back(pgr_test_peer::MakeBlock(kQtlCmdHangup));
      hangup.port = port_;
      peer_->Submit(&hangup);
    } else {
      peer_->Inject(peer_->HangUp(kPeerPort, enginePort_));
    }
    peer_->Tick(40);
    EXPECT_EQ(QelQ2StateOf(port_), nullptr);
    static constexpr BYTE kNone[kQtlKxBindingSize] = {};
    EXPECT_EQ(std::memcmp(port_->kxBinding, kNone, sizeof kNone), 0);
  }
  peer_.reset();
}

}  // namespace
