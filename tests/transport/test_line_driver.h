#pragma once
// A line driver for tests: two ends joined by a link that can drop, duplicate, reorder,
// corrupt and delay what crosses it, cap its packet size and die. It sits behind the
// protocol table like a real driver, in datagram form (the transport pushes packets through
// the send entry) or stream form (the transport wakes the driver, which pulls bytes).
//
// Everything is deterministic: faults come from a seeded generator, and nothing moves on
// its own. Time is the tick a test hands to Pump(); the stream form's "send thread" runs
// inside Pump(). Pump() and Flush() belong to one test thread; the driver entries may be
// called from any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/qtl/qtl_line_driver.h"

namespace pgr_test_line {

enum class TestLineForm { kDatagram, kStream };

// What the driver needs of the transport. The line layer's services stand behind it once
// they exist; until then a test implements it. No lock of the driver is held in these.
class TestLineCore {
 public:
  struct OpenInfo {
    WORD maxSendPacket = static_cast<WORD>(kQtlMaxPacketLength);
    WORD maxRecvPacket = static_cast<WORD>(kQtlMaxPacketLength);
    bool extHeader = true;
    BYTE ownNode[6] = {};
    WORD error = 0;  // 0 when the line is usable
  };
  virtual ~TestLineCore() = default;
  // The open entry's outcome, to be stored in the block.
  virtual void LineOpened(Q0Cb* cb, const OpenInfo& info) = 0;
  // A call or listen that cannot succeed; `result` follows the driver result convention.
  virtual void LineFailed(Q0Cb* cb, DWORD result) = 0;
  virtual void ListenPost(Q0Cb* cb) = 0;
  virtual void NoMoreSessionPost(Q0Cb* cb) = 0;
  // Datagram form: one received packet, and the completion of one pushed packet.
  virtual void ReceiveDatagram(Q0Cb* cb, const BYTE* packet, DWORD length,
                               const BYTE* lineAddress) = 0;
  virtual void SendCompleted(Q0Cb* cb) = 0;
  // Stream form: received bytes, answering how many were consumed (the rest are offered
  // again, with more behind them, next time); and the pull of outgoing bytes, answering how
  // many were written (0 when nothing waits).
  virtual std::size_t ReceiveStream(Q0Cb* cb, const BYTE* begin, const BYTE* end,
                                    const BYTE* lineAddress) = 0;
  virtual std::size_t GetSendStream(Q0Cb* cb, BYTE* begin, BYTE* end) = 0;
};

// Chances are per thousand units; a unit is a datagram, or a chunk of a stream write.
struct FaultPlan {
  std::uint64_t seed = 1;
  DWORD dropPerMille = 0;
  DWORD duplicatePerMille = 0;
  DWORD reorderPerMille = 0;  // held back and delivered behind the next unit
  DWORD corruptPerMille = 0;  // one bit flipped
  DWORD delayTicks = 0;       // added to every unit
  DWORD jitterTicks = 0;      // a further 0..jitter per unit
  // 0: no cap. Datagrams above it are dropped; stream writes are cut into chunks of it.
  DWORD maxUnit = 0;
};

struct TestLineStats {
  DWORD sent = 0;  // units offered to the link
  DWORD delivered = 0;
  DWORD dropped = 0;
  DWORD duplicated = 0;
  DWORD reordered = 0;
  DWORD corrupted = 0;
  DWORD oversize = 0;
  DWORD lost = 0;  // discarded because the line was dead or its far end not in session
};

// The 32-bit result a call or listen on a killed line reports.
DWORD TestLineKilledResult();

class TestLine {
 public:
  TestLine(TestLineForm form, TestLineCore* core, const FaultPlan& plan = {});
  ~TestLine();
  TestLine(const TestLine&) = delete;
  TestLine& operator=(const TestLine&) = delete;

  TestLineForm form() const { return form_; }

  // Ties a control block to end 0 or 1 before the transport opens it. A block is known to
  // one line at a time; binding it again moves it.
  void Bind(int end, Q0Cb* cb);
  void SetOpenInfo(int end, const TestLineCore::OpenInfo& info);
  // The line address the far end is given with everything this end sends.
  void SetLineAddress(int end, const BYTE (&address)[kQtlLineAddressSize]);
  void SetPlan(const FaultPlan& plan);  // reseeds the generator

  // Runs the stream form's pending send wakes, then delivers every unit due at `now`, and
  // repeats while that makes more work; returns the units delivered.
  DWORD Pump(DWORD now);
  // Delivers everything held back or delayed, whatever its tick.
  DWORD Flush();
  // Whether units wait for a later tick (after a Pump: delayed ones). A held-back unit
  // waits for the next one instead, which no tick brings.
  bool HasPending() const;
  // The line dies: queued units are lost, later sends vanish, and each end in session is
  // told its session is over.
  void Kill();
  bool killed() const;
  bool InSession(int end) const;

  TestLineStats stats() const;
  // What the transport did to end `end` through the other entries.
  DWORD DerefCount(int end) const;
  DWORD ProtMsgCount(int end) const;
  DWORD WakeCount(int end) const;

  // For the driver entries.
  struct Impl;
  Impl* impl() { return impl_; }

 private:
  TestLineForm form_;
  Impl* impl_;
};

// The 16 entries of the driver in one form.
QtlLineDriverEntries TestLineEntries(TestLineForm form);

// Load entry outcome (0 unless set) and how often the load and unload entries ran.
void SetTestLineLoadCode(WORD code);
DWORD TestLineLoadCount();
DWORD TestLineUnloadCount();

// A copy of the built-in protocol table in which chosen protocols are served by the test
// driver or have no driver at all. Install() makes it the transport's table until the
// object goes away.
class TestProtocolTable {
 public:
  TestProtocolTable();
  ~TestProtocolTable();
  TestProtocolTable(const TestProtocolTable&) = delete;
  TestProtocolTable& operator=(const TestProtocolTable&) = delete;

  void Serve(BYTE protocol, TestLineForm form);
  void Remove(BYTE protocol);
  void Install();
  const QtlProtocolRecord* records() const { return records_; }

 private:
  QtlProtocolRecord records_[kQtlProtocolCount];
  bool installed_ = false;
};

}  // namespace pgr_test_line
