/*
 * Joins two control blocks by an in-memory link that injects seeded faults and moves data only
 * while a test pumps it. The driver entries find their line through a global registry, change its
 * state under one lock and call the transport back after releasing it. A pushed datagram is copied
 * at once, while a stream wake only sets a flag and the pump pulls the bytes later. Both paths
 * meet in Enqueue, which applies the fault plan and queues what survives for delivery by tick and
 * sequence number. A block must be bound before its entries do more than trace.
 */
#include "test_line_driver.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "lib/base/qtl_trace.h"

namespace pgr_test_line {

namespace {

// An end that calls or listens waits in that state until the far end does the opposite; Connect
// then moves both to kSession together.
enum class EndState { kIdle, kListening, kCalling, kSession };

// One lock for every line and the block registry: the driver entries come from transport
// threads while the test thread pumps. Never held while calling the transport.
std::mutex g_mutex;
// Bind adds entries; CloseEntry, Bind and the line's destructor remove them, so a block found here
// always leads to a living line.
std::map<Q0Cb*, std::pair<TestLine*, int>> g_blocks;
std::atomic<WORD> g_loadCode{0};
std::atomic<DWORD> g_loads{0};
std::atomic<DWORD> g_unloads{0};

// splitmix64: the same sequence on every platform and library, unlike std distributions.
struct Rng {
  std::uint64_t state = 0;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A zero chance draws no number, so switching a fault on or off shifts the numbers that later
  // draws see. At 1000 every remainder 0..999 passes.
  bool Chance(DWORD perMille) { return perMille != 0 && Next() % 1000 < perMille; }
  DWORD Below(DWORD n) { return n == 0 ? 0 : static_cast<DWORD>(Next() % n); }
};

// Byte buffers that grow without zero-filling: a pull sizes its buffer to the room it
// offers and then to what was written, once per pull.
template <class T>
struct NoFillAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = NoFillAllocator<U>;
  };
  NoFillAllocator() = default;
  template <class U>
  NoFillAllocator(const NoFillAllocator<U>&) noexcept {}
  // Default initialization leaves a BYTE unset, which is what lets resize() grow a buffer without
  // writing to it. The bytes must be written before they are read.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Bytes = std::vector<BYTE, NoFillAllocator<BYTE>>;

// One piece in flight towards end `to`. seq breaks ties between units due on the same tick, so it
// must be handed out in the order they are to arrive.
struct Unit {
  DWORD due = 0;
  std::uint64_t seq = 0;
  int to = 0;
  Bytes bytes;
};

// Buffers of delivered units kept for the next ones, so a busy line allocates nothing per
// unit.
constexpr std::size_t kSpareBuffers = 64;
constexpr std::size_t kPullRoom = kQtlMaxPacketLength * 2;

}  // namespace

// core is not owned. It is set once in the constructor, which is why Pump can call through it
// without the lock; the state that changes is touched under g_mutex.
struct TestLine::Impl {
  struct End {
    Q0Cb* cb = nullptr;
    EndState state = EndState::kIdle;
    TestLineCore::OpenInfo open;
    BYTE address[kQtlLineAddressSize] = {};
    Bytes rx;              // stream bytes the transport has not consumed yet
    DWORD rxClears = 0;    // bumped whenever rx is thrown away
    bool wake = false;
    DWORD derefs = 0;
    DWORD protMsgs = 0;
    DWORD wakes = 0;
  };

  TestLine* owner = nullptr;
  TestLineForm form;
  TestLineCore* core;
  FaultPlan plan;
  Rng rng;
  End ends[2];
  std::vector<Unit> pending;
  std::vector<Unit> dueSpare;  // Pump's list of due units, kept between calls
  std::vector<Bytes> spare;
  bool hasParked[2] = {false, false};  // per receiving end
  // Stream form: the latest tick a unit towards each end is due. Jitter delays a stream's
  // bytes but never lets a later chunk overtake an earlier one, as no byte stream does.
  DWORD lastDue[2] = {0, 0};
  Unit parked[2];
  std::uint64_t seq = 0;
  DWORD now = 0;
  bool killed = false;
  TestLineStats stats;

  // Under g_mutex.
  Bytes TakeSpare() {
    if (spare.empty()) return Bytes();
    Bytes b = std::move(spare.back());
    spare.pop_back();
    return b;
  }
  void Recycle(Bytes&& b) {
    if (b.capacity() == 0 || spare.size() >= kSpareBuffers) return;
    b.clear();
    spare.push_back(std::move(b));
  }

  // Under g_mutex. Takes the unit's bytes whatever becomes of them.
  void Enqueue(int from, Bytes&& bytes) {
    const int to = 1 - from;
    ++stats.sent;
    if (killed || ends[from].state != EndState::kSession || ends[to].state != EndState::kSession) {
      ++stats.lost;
      return Recycle(std::move(bytes));
    }
    // The order of the draws (drop, corrupt, jitter, duplicate, reorder) is part of what a seed
    // means: moving one changes the faults that a fixed seed produces.
    if (rng.Chance(plan.dropPerMille)) {
      ++stats.dropped;
      return Recycle(std::move(bytes));
    }
    Unit u;
    u.to = to;
    u.bytes = std::move(bytes);
    if (!u.bytes.empty() && rng.Chance(plan.corruptPerMille)) {
      // The right side of an assignment is evaluated first, so the bit is drawn before the
      // position.
      u.bytes[rng.Below(static_cast<DWORD>(u.bytes.size()))] ^= static_cast<BYTE>(1u << rng.Below(8));
      ++stats.corrupted;
    }
    // A jitter of 3 draws from Below(4), which adds 0..3; a jitter of 0 draws from Below(1), which
    // still uses a number but adds 0.
    u.due = now + plan.delayTicks + rng.Below(plan.jitterTicks + 1);
    if (form == TestLineForm::kStream) {
      // If the last unit is due at 8 and this one came out at 6, it moves to 8 as well, and its
      // higher seq keeps it behind.
      if (static_cast<std::int32_t>(lastDue[to] - u.due) > 0) u.due = lastDue[to];
      lastDue[to] = u.due;
    }
    const bool duplicate = rng.Chance(plan.duplicatePerMille);
    // A parked unit gives up its duplicate and stays out of pending until the next unit for that
    // end, or ReleaseParked, brings it out.
    if (!hasParked[to] && rng.Chance(plan.reorderPerMille)) {
      ++stats.reordered;
      u.seq = seq++;
      parked[to] = std::move(u);
      hasParked[to] = true;
      return;
    }
    if (duplicate) {
      ++stats.duplicated;
      Unit copy = u;
      copy.seq = seq++;
      pending.push_back(std::move(copy));
    }
    u.seq = seq++;
    const DWORD due = u.due;
    pending.push_back(std::move(u));
    if (hasParked[to]) {
      // The held unit goes behind this one, never earlier than it was due.
      parked[to].due = std::max(parked[to].due, due);
      // The number it got when parked would put it in front again, so it takes a new one, higher
      // than that of the unit just queued.
      parked[to].seq = seq++;
      pending.push_back(std::move(parked[to]));
      hasParked[to] = false;
    }
  }

  void Enqueue(int from, const BYTE* data, std::size_t length) {
    Bytes b = TakeSpare();
    b.assign(data, data + length);
    Enqueue(from, std::move(b));
  }

  void Send(int from, const BYTE* data, std::size_t length) {
    if (form == TestLineForm::kDatagram) {
      // A datagram of exactly maxUnit passes. One above it counts as sent and oversize, not as
      // dropped, and draws no random number.
      if (plan.maxUnit != 0 && length > plan.maxUnit) {
        ++stats.sent;
        ++stats.oversize;
        return;
      }
      Enqueue(from, data, length);
      return;
    }
    // With a cap of 7, 22 bytes go as 7, 7, 7 and 1, and each chunk meets the faults on its own.
    // An empty write never enters the loop, so a step of 0 cannot spin.
    const std::size_t chunk = plan.maxUnit != 0 ? plan.maxUnit : length;
    for (std::size_t at = 0; at < length; at += chunk)
      Enqueue(from, data + at, std::min(chunk, length - at));
  }

  // A stream write already in a buffer of its own: it travels as it is unless it must be cut.
  void SendOwned(int from, Bytes&& bytes) {
    if (plan.maxUnit != 0 && bytes.size() > plan.maxUnit) {
      Send(from, bytes.data(), bytes.size());
      return Recycle(std::move(bytes));
    }
    Enqueue(from, std::move(bytes));
  }

  void ReleaseParked() {
    for (int to = 0; to < 2; ++to) {
      if (hasParked[to]) {
        parked[to].seq = seq++;
        pending.push_back(std::move(parked[to]));
        hasParked[to] = false;
      }
    }
  }

  // Only units towards this end go; what it sent itself stays queued and is judged when it comes
  // due. Bumping rxClears tells a Pump that is showing the backlog to the transport not to put it
  // back.
  void DropUnitsFor(int end) {
    std::erase_if(pending, [end](const Unit& u) { return u.to == end; });
    hasParked[end] = false;
    ends[end].rx.clear();
    ++ends[end].rxClears;
  }
};

namespace {

// The line and end of a block, under g_mutex; null when the block is not bound.
TestLine::Impl* Lookup(Q0Cb* cb, int* end) {
  auto it = g_blocks.find(cb);
  if (cb == nullptr || it == g_blocks.end()) return nullptr;
  *end = it->second.second;
  return it->second.first->impl();
}

// Called with g_mutex held, so a trace sink must not call back into an entry that takes the lock.
void BadArgs(const char* entry, Q0Cb* cb) { QtlLogPrintf("\r\n%s(%p): Bad args! ", entry, cb); }

WORD LoadEntry() {
  ++g_loads;
  return g_loadCode.load();
}

void UnloadEntry() { ++g_unloads; }

void OpenEntry(Q0Cb* cb) {
  TestLineCore* core;
  TestLineCore::OpenInfo info;
  {
    std::lock_guard lock(g_mutex);
    int end;
    TestLine::Impl* line = Lookup(cb, &end);
    if (line == nullptr) return BadArgs("TestLineOpen", cb);
    // core and info are copied out so that LineOpened can run after the lock is gone; it may then
    // call another entry without deadlock.
    core = line->core;
    info = line->ends[end].open;
  }
  core->LineOpened(cb, info);
}

// A call meets a listen on the far end, whichever came first; both ends then report their
// session, the listener first as an incoming line would.
void Connect(Q0Cb* cb, EndState want, EndState peerWant) {
  TestLineCore* core;
  Q0Cb* posts[2] = {nullptr, nullptr};
  bool failed = false;
  {
    std::lock_guard lock(g_mutex);
    int end;
    TestLine::Impl* line = Lookup(cb, &end);
    if (line == nullptr) return BadArgs("TestLineConnect", cb);
    core = line->core;
    TestLine::Impl::End& me = line->ends[end];
    TestLine::Impl::End& peer = line->ends[1 - end];
    if (line->killed) {
      failed = true;
    } else {
      // Without a matching peer the end simply waits in this state and nothing is posted. Two
      // calls, or two listens, never match.
      me.state = want;
      if (peer.cb != nullptr && peer.state == peerWant) {
        me.state = peer.state = EndState::kSession;
        posts[0] = want == EndState::kListening ? me.cb : peer.cb;
        posts[1] = want == EndState::kListening ? peer.cb : me.cb;
      }
    }
  }
  if (failed) return core->LineFailed(cb, TestLineKilledResult());
  for (Q0Cb* p : posts)
    if (p != nullptr) core->ListenPost(p);
}

void CallEntry(Q0Cb* cb) { Connect(cb, EndState::kCalling, EndState::kListening); }
void ListenEntry(Q0Cb* cb) { Connect(cb, EndState::kListening, EndState::kCalling); }

void HangUpEntry(Q0Cb* cb) {
  TestLineCore* core;
  Q0Cb* peerCb = nullptr;
  {
    std::lock_guard lock(g_mutex);
    int end;
    TestLine::Impl* line = Lookup(cb, &end);
    if (line == nullptr) return BadArgs("TestLineHangUp", cb);
    core = line->core;
    TestLine::Impl::End& peer = line->ends[1 - end];
    // Only an established session has someone to tell; a call or listen still waiting is withdrawn
    // silently. With the peer set to kIdle here, its answering hang-up reports nothing back.
    if (line->ends[end].state == EndState::kSession && peer.state == EndState::kSession) {
      peer.state = EndState::kIdle;
      peerCb = peer.cb;
    }
    line->ends[end].state = EndState::kIdle;
    line->ends[end].wake = false;
    line->DropUnitsFor(end);
  }
  if (peerCb != nullptr) core->NoMoreSessionPost(peerCb);
}

void CloseEntry(Q0Cb* cb) {
  std::lock_guard lock(g_mutex);
  int end;
  TestLine::Impl* line = Lookup(cb, &end);
  if (line == nullptr) return BadArgs("TestLineClose", cb);
  // Undoes the binding and nothing more: the far end is not told, and units queued for this end
  // are counted as lost if it is still unbound when Pump reaches them.
  line->ends[end].cb = nullptr;
  line->ends[end].state = EndState::kIdle;
  g_blocks.erase(cb);
}

void SendEntry(Q0Cb* cb, BYTE* packet, DWORD length) {
  TestLineCore* core;
  {
    std::lock_guard lock(g_mutex);
    int end;
    TestLine::Impl* line = Lookup(cb, &end);
    if (line == nullptr || packet == nullptr) return BadArgs("TestLineSend", cb);
    core = line->core;
    line->Send(end, packet, length);
  }
  // Completion means taken over, not delivered: it is reported for dropped, oversize and lost
  // packets too. Send has copied the packet by now, so the caller may reuse its buffer.
  core->SendCompleted(cb);
}

void DerefEntry(Q0Cb* cb, QtlSartEntry* /*entry*/) {
  std::lock_guard lock(g_mutex);
  int end;
  TestLine::Impl* line = Lookup(cb, &end);
  if (line == nullptr) return BadArgs("TestLineDerefSart", cb);
  ++line->ends[end].derefs;
}

void ProtMsgEntry(Q0Cb* cb, BYTE* packet, DWORD /*length*/, void* /*lineAddress*/) {
  std::lock_guard lock(g_mutex);
  int end;
  TestLine::Impl* line = Lookup(cb, &end);
  if (line == nullptr || packet == nullptr) return BadArgs("TestLineProtMsg", cb);
  ++line->ends[end].protMsgs;
}

// Any transport thread may call this: it only signals; Pump() does the pulling.
void SendWakeEntry(Q0Cb* cb) {
  std::lock_guard lock(g_mutex);
  int end;
  TestLine::Impl* line = Lookup(cb, &end);
  if (line == nullptr) return BadArgs("TestLineSendWake", cb);
  // A flag, not a counter: several wakes before a Pump lead to one round of pulling, which goes on
  // until nothing is left.
  line->ends[end].wake = true;
  ++line->ends[end].wakes;
}

}  // namespace

DWORD TestLineKilledResult() { return QtlLineResult(kQtlLineNotAvailable, 10054); }

TestLine::TestLine(TestLineForm form, TestLineCore* core, const FaultPlan& plan)
    : form_(form), impl_(new Impl) {
  impl_->owner = this;
  impl_->form = form;
  impl_->core = core;
  impl_->plan = plan;
  impl_->rng.state = plan.seed;
  for (int e = 0; e < 2; ++e) {
    impl_->ends[e].open.ownNode[0] = 'T';
    impl_->ends[e].open.ownNode[5] = static_cast<BYTE>(e + 1);
    impl_->ends[e].address[0] = static_cast<BYTE>(e + 1);
  }
}

TestLine::~TestLine() {
  {
    std::lock_guard lock(g_mutex);
    // The entries reach Impl only through g_blocks and under the lock, so once the line is out of
    // the registry none of them can touch what is deleted below.
    std::erase_if(g_blocks, [this](const auto& kv) { return kv.second.first == this; });
  }
  delete impl_;
}

void TestLine::Bind(int end, Q0Cb* cb) {
  std::lock_guard lock(g_mutex);
  auto it = g_blocks.find(cb);
  // A moved block leaves its old end without one, and the block this end had before is forgotten.
  // Otherwise two ends could claim one block.
  if (it != g_blocks.end()) it->second.first->impl()->ends[it->second.second].cb = nullptr;
  if (impl_->ends[end].cb != nullptr) g_blocks.erase(impl_->ends[end].cb);
  impl_->ends[end].cb = cb;
  impl_->ends[end].state = EndState::kIdle;
  g_blocks[cb] = {this, end};
}

void TestLine::SetOpenInfo(int end, const TestLineCore::OpenInfo& info) {
  std::lock_guard lock(g_mutex);
  impl_->ends[end].open = info;
}

void TestLine::SetLineAddress(int end, const BYTE (&address)[kQtlLineAddressSize]) {
  std::lock_guard lock(g_mutex);
  std::memcpy(impl_->ends[end].address, address, kQtlLineAddressSize);
}

void TestLine::SetPlan(const FaultPlan& plan) {
  std::lock_guard lock(g_mutex);
  impl_->plan = plan;
  impl_->rng.state = plan.seed;
}

// Each round pulls from woken ends, gathers the due units and hands them out with the lock
// released. A callback may therefore send or hang up; what it queues for `now` is picked up by the
// next round.
DWORD TestLine::Pump(DWORD now) {
  DWORD delivered = 0;
  std::vector<Unit> due;
  Bytes pull;
  Bytes rx;
  {
    std::lock_guard lock(g_mutex);
    due.swap(impl_->dueSpare);
  }
  for (;;) {
    bool worked = false;
    // The stream form's send threads: pull until the transport has nothing more. Each pull
    // lands in a buffer that then travels as the unit.
    for (int e = 0; e < 2; ++e) {
      Q0Cb* cb = nullptr;
      {
        std::lock_guard lock(g_mutex);
        // Sends between pumps are timed from this tick too, so after Pump(100) a delay of 5 makes
        // a unit due at 105.
        impl_->now = now;
        if (impl_->ends[e].wake && impl_->ends[e].cb != nullptr) {
          // Cleared before pulling, so a wake that comes in meanwhile sets it again and is not
          // lost.
          impl_->ends[e].wake = false;
          cb = impl_->ends[e].cb;
          if (pull.capacity() == 0) pull = impl_->TakeSpare();
        }
      }
      while (cb != nullptr) {
        pull.resize(kPullRoom);
        const std::size_t n = impl_->core->GetSendStream(cb, pull.data(), pull.data() + pull.size());
        if (n == 0) break;
        worked = true;
        // Cuts the buffer to what was written; the min keeps a larger answer from growing it into
        // unset bytes.
        pull.resize(std::min(n, pull.size()));
        std::lock_guard lock(g_mutex);
        impl_->SendOwned(e, std::move(pull));
        pull = impl_->TakeSpare();
      }
    }
    {
      // Due units leave in their order; the rest keep theirs.
      std::lock_guard lock(g_mutex);
      std::vector<Unit>& pending = impl_->pending;
      std::size_t keep = 0;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].due > now) {
          // The index check avoids moving a unit onto itself, which could empty its buffer.
          if (keep != i) pending[keep] = std::move(pending[i]);
          ++keep;
        } else {
          due.push_back(std::move(pending[i]));
        }
      }
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(keep), pending.end());
    }
    // std::sort does not keep equal elements in order, so seq has to decide within a tick.
    std::sort(due.begin(), due.end(), [](const Unit& a, const Unit& b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    for (Unit& u : due) {
      Q0Cb* cb = nullptr;
      BYTE from[kQtlLineAddressSize];
      DWORD clears = 0;
      {
        std::lock_guard lock(g_mutex);
        Impl::End& to = impl_->ends[u.to];
        // Checked again here because the session may have ended since the unit was queued, even
        // through a callback for an earlier unit of this batch.
        if (impl_->killed || to.state != EndState::kSession || to.cb == nullptr) {
          ++impl_->stats.lost;
          continue;
        }
        cb = to.cb;
        std::memcpy(from, impl_->ends[1 - u.to].address, sizeof from);
        ++impl_->stats.delivered;
        if (form_ == TestLineForm::kStream) {
          // The backlog is handed out as it is, not copied: only this thread adds to it, and
          // a hang-up that throws it away meanwhile is seen by its count of clears.
          if (to.rx.empty()) {
            to.rx.swap(u.bytes);
          } else {
            to.rx.insert(to.rx.end(), u.bytes.begin(), u.bytes.end());
          }
          rx.swap(to.rx);
          clears = to.rxClears;
        }
      }
      worked = true;
      ++delivered;
      if (form_ == TestLineForm::kDatagram) {
        impl_->core->ReceiveDatagram(cb, u.bytes.data(), static_cast<DWORD>(u.bytes.size()), from);
        continue;
      }
      const std::size_t used = std::min(
          impl_->core->ReceiveStream(cb, rx.data(), rx.data() + rx.size(), from), rx.size());
      std::lock_guard lock(g_mutex);
      Impl::End& to = impl_->ends[u.to];
      // If 15 bytes were shown and none used, all 15 go back and the next unit is added behind
      // them. A changed count means the backlog was cleared during the call, and these bytes are
      // thrown away with it.
      if (to.rxClears == clears) {
        rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(used));
        rx.insert(rx.end(), to.rx.begin(), to.rx.end());
        to.rx.swap(rx);
      }
      // Must be empty, as the next swap hands this buffer to an end as its new backlog.
      rx.clear();
    }
    {
      std::lock_guard lock(g_mutex);
      for (Unit& u : due) impl_->Recycle(std::move(u.bytes));
    }
    due.clear();
    if (!worked) {
      std::lock_guard lock(g_mutex);
      impl_->Recycle(std::move(pull));
      impl_->Recycle(std::move(rx));
      impl_->dueSpare.swap(due);
      return delivered;
    }
  }
}

bool TestLine::HasPending() const {
  std::lock_guard lock(g_mutex);
  return !impl_->pending.empty();
}

DWORD TestLine::Flush() {
  DWORD last;
  {
    std::lock_guard lock(g_mutex);
    // Parked units come out first, so that their ticks count towards the last one. That tick is
    // fixed before pumping and becomes the line's current time: a unit that a callback sends with
    // a delay during the flush still waits.
    impl_->ReleaseParked();
    last = impl_->now;
    for (const Unit& u : impl_->pending) last = std::max(last, u.due);
  }
  return Pump(last);
}

void TestLine::Kill() {
  std::vector<Q0Cb*> lost;
  {
    std::lock_guard lock(g_mutex);
    impl_->killed = true;
    // Queued and parked units are counted here because Pump will not see them again; backlog in rx
    // was counted as delivered and is cleared without counting.
    impl_->stats.lost += static_cast<DWORD>(impl_->pending.size());
    impl_->pending.clear();
    for (int e = 0; e < 2; ++e) {
      if (impl_->hasParked[e]) ++impl_->stats.lost;
      impl_->hasParked[e] = false;
      impl_->ends[e].rx.clear();
      ++impl_->ends[e].rxClears;
      if (impl_->ends[e].state == EndState::kSession && impl_->ends[e].cb != nullptr)
        lost.push_back(impl_->ends[e].cb);
      impl_->ends[e].state = EndState::kIdle;
    }
  }
  for (Q0Cb* cb : lost) impl_->core->NoMoreSessionPost(cb);
}

bool TestLine::killed() const {
  std::lock_guard lock(g_mutex);
  return impl_->killed;
}

bool TestLine::InSession(int end) const {
  std::lock_guard lock(g_mutex);
  return impl_->ends[end].state == EndState::kSession;
}

TestLineStats TestLine::stats() const {
  std::lock_guard lock(g_mutex);
  return impl_->stats;
}

DWORD TestLine::DerefCount(int end) const {
  std::lock_guard lock(g_mutex);
  return impl_->ends[end].derefs;
}

DWORD TestLine::ProtMsgCount(int end) const {
  std::lock_guard lock(g_mutex);
  return impl_->ends[end].protMsgs;
}

DWORD TestLine::WakeCount(int end) const {
  std::lock_guard lock(g_mutex);
  return impl_->ends[end].wakes;
}

QtlLineDriverEntries TestLineEntries(TestLineForm form) {
  QtlLineDriverEntries e;
  e.loadProtocol = LoadEntry;
  e.unloadProtocol = UnloadEntry;
  e.openLine = OpenEntry;
  e.call = CallEntry;
  e.listen = ListenEntry;
  e.hangUp = HangUpEntry;
  e.closeLine = CloseEntry;
  e.derefSart = DerefEntry;
  if (form == TestLineForm::kDatagram) {
    e.sendPacket = SendEntry;
  } else {
    e.protMsg = ProtMsgEntry;
    e.sendWake = SendWakeEntry;
  }
  return e;
}

void SetTestLineLoadCode(WORD code) { g_loadCode = code; }
DWORD TestLineLoadCount() { return g_loads.load(); }
DWORD TestLineUnloadCount() { return g_unloads.load(); }

TestProtocolTable::TestProtocolTable() {
  std::copy_n(QtlDefaultProtocolTable(), kQtlProtocolCount, records_);
}

TestProtocolTable::~TestProtocolTable() {
  // An object that was never installed leaves the current table alone.
  if (installed_) QtlSetProtocolTable(nullptr);
}

void TestProtocolTable::Serve(BYTE protocol, TestLineForm form) {
  // The protocol number is the index, so it must be below kQtlProtocolCount. The rest of the
  // record, its name included, stays as copied.
  records_[protocol].present = 1;
  records_[protocol].entries = TestLineEntries(form);
}

void TestProtocolTable::Remove(BYTE protocol) {
  records_[protocol].present = 0;
  // Cleared as well as marked absent, so no entry of the built-in driver stays in the record.
  records_[protocol].entries = QtlLineDriverEntries{};
}

void TestProtocolTable::Install() {
  QtlSetProtocolTable(records_);
  installed_ = true;
}

}  // namespace pgr_test_line
