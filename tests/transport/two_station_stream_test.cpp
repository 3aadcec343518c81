// Byte streams between two stations in two processes: this test process and the peer
// program, joined by the fault-injecting line. What the users of a stream rely on: the
// reader gets exactly the writer's bytes, in order, however either side cuts them into
// blocks; a compressing stream follows its writer's level changes; a hang-up reaches the far
// side; and the stream sizes its records and records in flight to what the session manages.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl3_compress.h"
#include "lib/qtl/qtl3_stream.h"
#include "peer_answers.h"
#include "peer_exit.h"
#include "peer_process.h"
#include "station.h"

namespace pgr_test_line {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

class StreamStations : public ::testing::Test {
 protected:
  // Opens both stations; the peer listens and this station calls it.
  void Connect(TestLineForm form = TestLineForm::kDatagram, const FaultPlan& plan = {},
               const Settings& settings = {}) {
    int fds[2];
    ASSERT_TRUE(MakeLinePair(form, fds));
    std::vector<std::string> args{"--form", form == TestLineForm::kStream ? "stream" : "datagram", "--id", "2"};
    for (const auto& [k, v] : settings) {
      args.push_back("--set");
      args.push_back(k + "=" + v);
    }
    std::string error;
    ASSERT_TRUE(peer_.Start(ExecutableDir() + "/qtl_peer", fds[1], args, &error)) << error;
    StationOptions options;
    options.form = form;
    options.fd = fds[0];
    options.id = 1;
    options.plan = plan;
    options.settings = settings;
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    // The peer's LISTEN completes only when the call arrives: send it first, read later.
    ASSERT_TRUE(peer_.Command("listen", 0).empty());
    ASSERT_EQ(station_.Call("STATION2", &port_, 30000), 0);
    ASSERT_EQ(peer_.ReadLine(30000), "session");
  }

  // The peer reads (and checks) a stream of `type` that this station writes. The reading
  // side is set up first, so its receives are posted before the first record leaves.
  void OneWay(BYTE type, BYTE level, BYTE expectOpen = 0) {
    ASSERT_EQ(peer_.Command("sopen recv " + std::to_string(type)), "sopen 0");
    ASSERT_EQ(peer_.Command("sread 2 1 0"), "ok");
    ASSERT_EQ(station_.OpenSendStream(port_, type, level, 10000), expectOpen);
  }

  std::string PeerWait(std::uint64_t bytes, unsigned timeoutMs = 20000) {
    return peer_.Command("swait " + std::to_string(bytes) + " " + std::to_string(timeoutMs),
                         static_cast<int>(timeoutMs) + 5000);
  }

  void TearDown() override {
    // Our station ends first, as the members' order has it; the peer's exit status then
    // shows a fault seen only at its close.
    station_.Close();
    EXPECT_NE(peer_.Finish(), kPeerExitBadSemFrees)
        << "the peer freed semaphore slots that were not handed out";
  }

  PeerProcess peer_;
  Station station_;
  QtlPort* port_ = nullptr;
};

// ---- plain streams ----

struct PlainFormCase {
  TestLineForm form;
  const char* name;
};

class PlainStream : public StreamStations, public ::testing::WithParamInterface<PlainFormCase> {};

TEST_P(PlainStream, BytesArriveWholeAndInOrderHoweverTheBlocksAreCut) {
  Connect(GetParam().form);
  OneWay(kQtl3TypeBasic, 0);
  // Writes of 1 to 65535 bytes, STREAM SEND and SEND mixed, several queued at once; reads
  // of 1 to 65535 bytes that complete with whatever has arrived.
  constexpr std::uint64_t kBytes = 1 << 20;
  ASSERT_EQ(station_.WriteStream(kBytes, 4, 20000), 0);
  EXPECT_EQ(PeerWait(kBytes), StreamReadAnswer(kBytes, 0));
  // A second run continues the same byte sequence on the same stream.
  ASSERT_EQ(station_.WriteStream(12345, 1, 20000), 0);
  EXPECT_EQ(PeerWait(kBytes + 12345), StreamReadAnswer(kBytes + 12345, 0));
  EXPECT_EQ(station_.ExtraCompletions(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, PlainStream,
                         ::testing::Values(PlainFormCase{TestLineForm::kDatagram, "Datagram"},
                                           PlainFormCase{TestLineForm::kStream, "Stream"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(StreamStations, BothWaysAtOnceThroughAnEcho) {
  Connect();
  // Each side reads before the other writes to it.
  ASSERT_EQ(peer_.Command("sopen recv 177"), "sopen 0");
  ASSERT_EQ(station_.OpenReceiveStream(port_, kQtl3TypeBasic, 10000), 0);
  ASSERT_EQ(peer_.Command("sopen send 177 0"), "sopen 0");
  ASSERT_EQ(station_.OpenSendStream(port_, kQtl3TypeBasic, 0, 10000), 0);
  ASSERT_EQ(peer_.Command("sread 3 1 1"), "ok");
  station_.StartReadingStream(3, true, false);
  // The echo writes back each block as it arrives, so both directions move at once and the
  // echoed bytes are the same sequence at the same offsets.
  constexpr std::uint64_t kBytes = 2 << 20;
  ASSERT_EQ(station_.WriteStream(kBytes, 4, 20000), 0);
  EXPECT_EQ(station_.WaitStreamBytes(kBytes, 20000), kBytes);
  EXPECT_EQ(station_.StreamFaults(), 0u);
  EXPECT_EQ(station_.StreamReadEndCode(), 0);
  EXPECT_EQ(PeerWait(kBytes), StreamReadAnswer(kBytes, 0));
  EXPECT_EQ(station_.ExtraCompletions(), 0u);
}

TEST_F(StreamStations, ALargeTransferArrivesWholeAndInOrder) {
  Connect();
  OneWay(kQtl3TypeBasic, 0);
  constexpr std::uint64_t kBytes = 4 << 20;  // several times the pattern's period
  ASSERT_EQ(station_.WriteStream(kBytes, 8, 30000), 0);
  EXPECT_EQ(PeerWait(kBytes), StreamReadAnswer(kBytes, 0));
  StreamShape shape;
  ASSERT_TRUE(station_.GetStreamShape(kQtl3DirSend, &shape));
  EXPECT_EQ(shape.bytesIn, kBytes);
  EXPECT_EQ(shape.bytesOut, kBytes);  // a plain stream adds nothing of its own
}

// ---- compressing streams ----

struct LevelCase {
  BYTE level;
  BYTE openCode;    // what the allocation answers
  double maxRatio;  // coded bytes / bytes written, at most
  double minRatio;  // and at least
};

class CompressingStream : public StreamStations, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(CompressingStream, TheReaderDecodesWhatTheWriterCodedAtItsLevel) {
  const LevelCase c = GetParam();
  Connect();
  OneWay(kQtl3TypeCompress, c.level, c.openCode);
  StreamShape shape;
  ASSERT_TRUE(station_.GetStreamShape(kQtl3DirSend, &shape));
  EXPECT_EQ(shape.level, c.level);
  if (c.level == 0) return;  // no level chosen: the stream exists but would take nothing
  constexpr std::uint64_t kBytes = 300000;
  ASSERT_EQ(station_.WriteStream(kBytes, 4, 20000), 0);
  EXPECT_EQ(PeerWait(kBytes), StreamReadAnswer(kBytes, 0));
  ASSERT_TRUE(station_.GetStreamShape(kQtl3DirSend, &shape));
  EXPECT_EQ(shape.bytesIn, kBytes);
  const double ratio = static_cast<double>(shape.bytesOut) / static_cast<double>(shape.bytesIn);
  EXPECT_LE(ratio, c.maxRatio);
  EXPECT_GE(ratio, c.minRatio);
  EXPECT_EQ(station_.ExtraCompletions(), 0u);
}

// Level 0 is no level: a sender cannot start with it. Level 1 copies (headers only add); 2
// is the own run-length codec, which finds little in this data but must not grow it; 3 to
// 5 deflate at rising strength.
INSTANTIATE_TEST_SUITE_P(Levels, CompressingStream,
                         ::testing::Values(LevelCase{0, kQtl3RcCmprBadLevel, 0, 0}, LevelCase{1, 0, 1.01, 1.0},
                                           LevelCase{2, 0, 1.0, 0.5}, LevelCase{3, 0, 0.75, 0.05},
                                           LevelCase{4, 0, 0.75, 0.05}, LevelCase{5, 0, 0.75, 0.05}),
                         [](const auto& param_info) {
                           return "Level" + std::to_string(param_info.param.level);
                         });

TEST_F(StreamStations, TheReaderFollowsLevelChangesMidStream) {
  Connect();
  // From no level at all, then through every level, to the same level again (which
  // restarts its coder), each change at a different point of the byte sequence.
  OneWay(kQtl3TypeCompress, 0, kQtl3RcCmprBadLevel);
  const BYTE levels[] = {2, 3, 4, 1, 5, 5, 3, 1, 2, 4};
  std::uint64_t written = 0;
  for (int round = 0; round < 2; ++round) {
    for (BYTE level : levels) {
      // With everything read, every slot is back: the change runs at once on this thread,
      // while the record carrying its header may come back on another.
      ASSERT_EQ(PeerWait(written), StreamReadAnswer(written, 0));
      ASSERT_EQ(station_.ConfigStream(level, 10000), 0) << int{level};
      StreamShape shape;
      ASSERT_TRUE(station_.GetStreamShape(kQtl3DirSend, &shape));
      EXPECT_EQ(shape.level, level);
      const std::uint64_t bytes = 10001 + 5000 * level;
      ASSERT_EQ(station_.WriteStream(bytes, 4, 20000), 0);
      written += bytes;
    }
  }
  EXPECT_EQ(PeerWait(written), StreamReadAnswer(written, 0));
  EXPECT_EQ(station_.ExtraCompletions(), 0u);
}

TEST_F(StreamStations, AConfigToAnInvalidLevelFailsTheStream) {
  Connect();
  OneWay(kQtl3TypeCompress, 3);
  ASSERT_EQ(station_.WriteStream(50000, 2, 20000), 0);
  EXPECT_EQ(PeerWait(50000), StreamReadAnswer(50000, 0));
  EXPECT_EQ(station_.ConfigStream(6, 10000), kQtl3RcCmprBadLevel);
  // The stream has failed: nothing more is taken.
  EXPECT_NE(station_.WriteStream(1000, 1, 10000), 0);
}

// ---- a lossy line ----

TEST_F(StreamStations, ACompressingStreamSurvivesLossDuplicationReorderingAndCorruption) {
  FaultPlan plan;
  plan.seed = 7;
  plan.dropPerMille = 15;
  plan.duplicatePerMille = 20;
  plan.reorderPerMille = 20;
  plan.corruptPerMille = 5;
  Connect(TestLineForm::kDatagram, plan);
  OneWay(kQtl3TypeCompress, 4);
  // Kept small: a lost tail costs a whole send time-out.
  constexpr std::uint64_t kBytes = 60000;
  ASSERT_EQ(station_.WriteStream(kBytes, 4, 60000), 0);
  EXPECT_EQ(PeerWait(kBytes, 30000), StreamReadAnswer(kBytes, 0));
  const TestLineStats faults = station_.relay()->stats();
  EXPECT_GT(faults.dropped + faults.corrupted, 0u) << "the line played no fault at all";
  EXPECT_EQ(station_.ExtraCompletions(), 0u);
}

// ---- hang-up ----

TEST_F(StreamStations, HangingUpASendStreamEndsTheFarReaderAfterTheLastByte) {
  Connect();
  OneWay(kQtl3TypeBasic, 0);
  constexpr std::uint64_t kBytes = 100000;
  ASSERT_EQ(station_.WriteStream(kBytes, 4, 20000), 0);
  ASSERT_EQ(PeerWait(kBytes), StreamReadAnswer(kBytes, 0));
  EXPECT_EQ(station_.HangUpStream(kQtl3DirSend, 10000), 10);
  // The far reader's blocks end with the hang-up code, after every byte.
  EXPECT_EQ(PeerWait(kBytes + 1), StreamReadAnswer(kBytes, 10));
}

TEST_F(StreamStations, BytesThatArrivedBeforeAHangUpCanStillBeRead) {
  Connect();
  ASSERT_EQ(peer_.Command("sopen recv 177"), "sopen 0");
  ASSERT_EQ(station_.OpenSendStream(port_, kQtl3TypeBasic, 0, 10000), 0);
  // The far reader posts nothing yet: every record lands in its stream's slots and is
  // acknowledged, so the writer's HANGUP completes and the writer rightly takes the bytes
  // as delivered. The reader must still get every one of them, then the hang-up code.
  constexpr std::uint64_t kBytes = 100000;
  ASSERT_EQ(station_.WriteStream(kBytes, 4, 20000), 0);
  EXPECT_EQ(station_.HangUpStream(kQtl3DirSend, 10000), 10);
  // Let the hang-up reach the far stream before anything is read there. The peer offers no
  // event for that, so a bounded while: a stream that dropped its bytes shows as gone.
  for (int i = 0; i < 100 && peer_.Command("sshape recv") != "shape none"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(peer_.Command("sread 2 1 0"), "ok");
  EXPECT_EQ(PeerWait(kBytes + 1), StreamReadAnswer(kBytes, 10));
}

TEST_F(StreamStations, HangingUpAReceiveStreamEndsTheFarWriter) {
  Connect();
  ASSERT_EQ(station_.OpenReceiveStream(port_, kQtl3TypeBasic, 10000), 0);
  station_.StartReadingStream(2, true, false);
  ASSERT_EQ(peer_.Command("sopen send 177 0"), "sopen 0");
  // A write far longer than the test: it is still going when the hang-up comes.
  ASSERT_TRUE(peer_.Command("swrite 100000000000 2 20000", 0).empty());
  ASSERT_GE(station_.WaitStreamBytes(50000, 20000), 50000u);
  EXPECT_EQ(station_.HangUpStream(kQtl3DirReceive, 10000), 10);
  // The reader's blocks end with the hang-up code too (it sees them on its own thread), or,
  // for a block its thread posted again after the ended stream was freed, with the code
  // for a free stream, as the far writer's below.
  station_.WaitStreamBytes(~std::uint64_t{0}, 10000);
  const BYTE readEnd = station_.StreamReadEndCode();
  EXPECT_TRUE(readEnd == 10 || readEnd == 8) << static_cast<int>(readEnd);
  EXPECT_EQ(station_.StreamFaults(), 0u);
  // The far writer's stream ends: its blocks complete with the hang-up code, or, for a
  // block the writer submits after the ended stream was freed, with the code for a free
  // stream. Either way the write fails, and so does a later one.
  const auto ended = [](const std::string& answer) { return answer == "swrite 10" || answer == "swrite 8"; };
  const std::string during = peer_.ReadLine(25000);
  EXPECT_TRUE(ended(during)) << during;
  const std::string later = peer_.Command("swrite 1000 1");
  EXPECT_TRUE(ended(later)) << later;
}

// ---- record size and records in flight ----

// What the send stream reports of its adaptation in this process's trace: each time a
// record comes back it may grow its records ("LUse:=") and recomputes its window from the
// session's send allowance ("SBP=...", then "scbsUse=N"). Kept as text chunks; the trace
// writers hand each formatted call over whole.
struct AdaptTrace {
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Sink(const char* text, std::size_t length) {
    const std::string chunk(text, length);
    if (chunk.find("LUse:=") == std::string::npos && chunk.find("SBP=") == std::string::npos &&
        chunk.find("scbsUse=") == std::string::npos)
      return;
    std::lock_guard guard(Lock());
    Lines().push_back(chunk);
  }
  pgr::base::TraceSink saved = pgr::base::SetTraceSink(&AdaptTrace::Sink);
  ~AdaptTrace() { pgr::base::SetTraceSink(saved); }
};

TEST_F(StreamStations, ASendStreamSizesItsRecordsAndWindowToTheSession) {
  AdaptTrace trace;
  Connect();
  OneWay(kQtl3TypeBasic, 0);
  StreamShape start;
  ASSERT_TRUE(station_.GetStreamShape(kQtl3DirSend, &start));
  // Both ends announce large records; a fresh session has measured nothing yet, so the
  // stream begins with small records and the fixed double-buffer window.
  EXPECT_EQ(start.maxRecord, kQtl3HugeRecord);
  EXPECT_EQ(start.curRecord, kQtl3SmallRecord);
  EXPECT_EQ(start.slotCount, 64);
  EXPECT_EQ(start.maxInFlight, 62);

  constexpr std::uint64_t kBytes = 2 << 20;
  ASSERT_EQ(station_.WriteStream(kBytes, 8, 30000), 0);
  EXPECT_EQ(PeerWait(kBytes), StreamReadAnswer(kBytes, 0));
  StreamShape after;
  ASSERT_TRUE(station_.GetStreamShape(kQtl3DirSend, &after));
  // A local line is fast: the records have grown to the maximum.
  EXPECT_EQ(after.curRecord, after.maxRecord);

  // Every window the stream chose is the allowance in records of the size it had then, plus
  // two, within [2, slot count]; and the last one is the window it runs with now.
  std::vector<std::string> lines;
  {
    std::lock_guard guard(AdaptTrace::Lock());
    lines = AdaptTrace::Lines();
  }
  DWORD record = start.curRecord;
  unsigned long long allowance = 0;
  bool haveAllowance = false;
  int windows = 0;
  unsigned long last = 0;
  for (const std::string& line : lines) {
    unsigned long a = 0, b = 0, c = 0, n = 0;
    unsigned size = 0;
    if (const char* at = std::strstr(line.c_str(), "LUse:=0x"); at && std::sscanf(at, "LUse:=0x%x", &size) == 1)
      record = size;
    if (const char* at = std::strstr(line.c_str(), "SBP=")) {
      if (std::sscanf(at, "SBP=%luM+%luK+%luBytes", &a, &b, &c) == 3) {
        allowance = (a << 20) + (b << 10) + c;
        haveAllowance = true;
      } else if (std::sscanf(at, "SBP=%luK+%luBytes", &b, &c) == 2) {
        allowance = (b << 10) + c;
        haveAllowance = true;
      }
    }
    if (const char* at = std::strstr(line.c_str(), "scbsUse="); at && std::sscanf(at, "scbsUse=%lu", &n) == 1) {
      ASSERT_TRUE(haveAllowance) << line;
      const unsigned long long want = std::min<unsigned long long>(
          std::max<unsigned long long>(allowance / record + 2, 2), start.slotCount);
      EXPECT_EQ(n, want) << "allowance " << allowance << " record " << record;
      last = n;
      ++windows;
    }
  }
  EXPECT_GT(windows, 0) << "the window was never recomputed";
  EXPECT_EQ(record, after.maxRecord) << "no record growth was traced";
  EXPECT_EQ(after.maxInFlight, last);
  // The receiving end takes records of any size the sender may choose.
  EXPECT_EQ(peer_.Command("sshape recv").rfind("shape " + std::to_string(kQtl3ReceiveRecord) + " ", 0), 0u);
}

}  // namespace
}  // namespace pgr_test_line
